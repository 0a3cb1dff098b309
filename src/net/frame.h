#pragma once
// The net frame: "VOK" and a zero byte, the payload length as four bytes
// least significant first, then the payload.
#include <cstddef>
#include <cstdint>

constexpr size_t net_header_size = 8;
constexpr uint32_t net_max_payload = 256;  // the most a receiver accepts

extern const unsigned char net_magic[4];

void net_write_header(unsigned char* header, uint32_t payload_length);
bool net_header_has_magic(const unsigned char* header);
uint32_t net_header_length(const unsigned char* header);
