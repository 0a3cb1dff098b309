/*
 * Tests a caller's IPv4 address against loopback and a masked network, and converts addresses for
 * printing.
 */
#include "net/address_filter.h"

#include <cstring>

#include "platform/socket/tcp_socket.h"

bool net_address_admitted(uint32_t caller, uint32_t mask, uint32_t network) {
    // Only the caller is masked, so a network with bits outside the mask matches no address but
    // loopback.
    return caller == platform::ipv4_loopback() || (caller & mask) == network;
}

uint32_t net_address_as_printed(uint32_t caller) {
    unsigned char bytes[4];
    std::memcpy(bytes, &caller, sizeof bytes);
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}
