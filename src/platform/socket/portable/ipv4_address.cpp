// Addresses as both platforms' socket interfaces spell them.
#include "platform/socket/portable/ipv4_address.h"

#include <cstring>

#include "platform/socket/tcp_socket.h"

namespace platform {
namespace {

// Takes the first result only. The AF_INET hint is what makes the cast to sockaddr_in valid.
bool lookup_host(const char* name, uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

// Only the port is converted; the address must already be in network byte order.
sockaddr_in socket_address(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(port);
    return result;
}

bool resolve_ipv4(const char* name, uint32_t* address) {
    // inet_addr returns INADDR_NONE both for this address and for text it cannot parse, so it is
    // matched first. Otherwise it would go on to the host lookup.
    if (std::strcmp(name, "255.255.255.255") == 0) {
        *address = INADDR_BROADCAST;
        return true;
    }
    const uint32_t dotted = inet_addr(name);
    if (dotted != INADDR_NONE) {
        *address = dotted;
        return true;
    }
    return lookup_host(name, address);
}

uint32_t ipv4_loopback() { return htonl(INADDR_LOOPBACK); }

}  // namespace platform
