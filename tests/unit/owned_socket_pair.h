#pragma once
// A connected socket pair for tests: the first end is a socket of ours (in
// the socket table), the second a plain descriptor standing for the peer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "net/socket_layer.h"
#include "net/socket_table.h"

struct OwnedSocketPair {
    int ours = -1, peer = -1;

    OwnedSocketPair() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ours = ends[0];
        peer = ends[1];
        socket_table::adopt(ours);
    }
    ~OwnedSocketPair() {
        net_close_socket(ours);
        if (peer >= 0) close(peer);
    }
    // True when our end has been closed and the peer sees the end of the stream.
    bool closed_by_us() const {
        char byte;
        return recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
    }
};
