// The unit tests' start on Windows: Winsock is started first, as vokserver's
// own start-up does (net_startup), since the tests use sockets without it.
#include <gtest/gtest.h>

#include "platform/socket/tcp_socket.h"

int main(int argc, char** argv) {
    if (!platform::sockets_start()) return 1;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
