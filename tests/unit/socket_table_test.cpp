/*
 * Checks that the socket layer acts only on descriptors registered with it, and that a registered
 * number stays open while a SocketUse holds it. Closing ends the connection at once, but the
 * descriptor itself goes when its last user lets go. The tests ask the kernel whether a number is
 * open, so they do not depend on the table's own view.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "net/frame_sender.h"
#include "net/socket_table.h"
#include "owned_socket_pair.h"

namespace {

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool send_unlocked(int fd, const void* bytes, size_t count) {
    return net_send_whole(fd, bytes, count, {[] {}, [] {}});
}

}  // namespace

TEST(SocketTable, NumbersThatAreNotOurSocketsAreNeverUsed) {
    const int file = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int closed_ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, closed_ends), 0);
    close(closed_ends[0]);
    // closed_ends[1] is an open socket that was never registered, so being a socket is not enough;
    // closed_ends[0] is a number that is no longer open.
    for (const int fd : {0, 1, 2, file, closed_ends[1], closed_ends[0], -1}) {
        char byte = 'x';
        EXPECT_FALSE(send_unlocked(fd, &byte, 1)) << fd;
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(net_recv_bytes(fd, &byte, 1), -1) << fd;
        EXPECT_NE(net_set_nonblocking(fd, true), 0) << fd;
        EXPECT_EQ(net_close_socket(fd), -1) << fd;
    }
    EXPECT_TRUE(descriptor_open(file));
    EXPECT_TRUE(descriptor_open(closed_ends[1]));
    // The refused net_set_nonblocking call must not have changed the flag on the way to its error.
    EXPECT_EQ(fcntl(closed_ends[1], F_GETFL) & O_NONBLOCK, 0);
    close(file);
    close(closed_ends[1]);
}

TEST(SocketTable, ClosingAnIdleSocketClosesItOnce) {
    OwnedSocketPair pair;
    EXPECT_EQ(net_close_socket(pair.ours), 0);
    EXPECT_FALSE(descriptor_open(pair.ours));
    // The number may be given to another descriptor after the first close, so a repeated close has
    // to be refused.
    EXPECT_EQ(net_close_socket(pair.ours), -1);
}

// The receiver holds the socket the way every socket-layer call does, around
// its receive; the close comes once it holds it, before or during the receive.
TEST(SocketTable, ClosingWakesABlockedReceiveAndKeepsTheNumberUntilItReturns) {
    OwnedSocketPair pair;
    std::atomic<bool> holding{false}, may_let_go{false};
    // The peer sends nothing, so recv cannot return 1, and that value marks a receive that has not
    // returned yet.
    std::atomic<ssize_t> result{1};
    std::thread receiver([&] {
        SocketUse use(pair.ours);
        holding = true;
        char byte;
        result = recv(pair.ours, &byte, 1, 0);
        while (!may_let_go) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(net_close_socket(pair.ours), 0);
    while (result == 1) std::this_thread::yield();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(descriptor_open(pair.ours)) << "the number is taken until its user lets go";
    may_let_go = true;
    receiver.join();
    EXPECT_FALSE(descriptor_open(pair.ours));
    char byte = 'x';
    EXPECT_FALSE(send_unlocked(pair.ours, &byte, 1));
}

TEST(SocketTable, SendToAPeerThatHasGoneFailsWithoutSigpipe) {
    OwnedSocketPair pair;
    close(pair.peer);
    pair.peer = -1;
    char bytes[64] = {};
    // The default action of SIGPIPE ends the process, so reaching the errno check is part of the
    // test.
    EXPECT_FALSE(send_unlocked(pair.ours, bytes, sizeof bytes));
    EXPECT_EQ(errno, EPIPE);
}

// A served connection ends with its holder closing it: the peer must not see
// the end while the descriptor is still open, unless another thread uses it.
TEST(SocketTable, AHolderThatClosesLeavesNoDescriptorBehindTheEndThePeerSees) {
    OwnedSocketPair alone;
    {
        SocketUse held(alone.ours);
        held.close();
        EXPECT_TRUE(alone.closed_by_us());
        EXPECT_FALSE(descriptor_open(alone.ours));
    }
    OwnedSocketPair shared;
    // other_user outlives the inner block, so held.close() ends the connection but must leave the
    // descriptor open.
    SocketUse other_user(shared.ours);
    {
        SocketUse held(shared.ours);
        held.close();
    }
    EXPECT_TRUE(shared.closed_by_us());
    EXPECT_TRUE(descriptor_open(shared.ours));
}
