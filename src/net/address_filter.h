#pragma once
// Which callers the listening server lets in. All addresses are IPv4 in
// network byte order.
#include <cstdint>

// 127.0.0.1 always; otherwise callers whose address masked equals the network.
bool net_address_admitted(uint32_t caller, uint32_t mask, uint32_t network);

// The address as the request line prints it: its bytes in memory order read
// as a little-endian number (127.0.0.1 gives 0x100007f).
uint32_t net_address_as_printed(uint32_t caller);
