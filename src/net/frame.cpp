/*
 * Packs and unpacks the header one byte at a time, so the wire layout does not depend on the
 * host's byte order.
 */
#include "net/frame.h"

#include <cstring>

const unsigned char net_magic[4] = {'V', 'O', 'K', 0};

void net_write_header(unsigned char* header, uint32_t payload_length) {
    std::memcpy(header, net_magic, sizeof net_magic);
    // A length of 258 goes out as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(payload_length >> (8 * i));
}

bool net_header_has_magic(const unsigned char* header) {
    return std::memcmp(header, net_magic, sizeof net_magic) == 0;
}

uint32_t net_header_length(const unsigned char* header) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t{header[4 + i]} << (8 * i);
    return length;
}
