#pragma once
#include <cstdint>

#include "platform/socket/portable/socket_headers.h"

namespace platform {

// An IPv4 socket address from an address in network byte order and a port in host order.
sockaddr_in socket_address(uint32_t address, uint16_t port);

}  // namespace platform
