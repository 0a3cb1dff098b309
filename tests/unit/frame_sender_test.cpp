#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "net/frame_sender.h"
#include "owned_socket_pair.h"

namespace {

// Counts how often a send let go of the caller's lock.
std::atomic<int> leaves{0}, enters{0};
const WaitHooks counting_hooks{[] { ++leaves; }, [] { ++enters; }};

class FrameSender : public ::testing::Test {
protected:
    void SetUp() override {
        leaves = 0;
        enters = 0;
        const int small = 4096;
        setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // Fills our end until the peer's buffers hold all they take.
    void fill() {
        const std::vector<char> chunk(4096, 'f');
        while (send(pair.ours, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
        }
    }
    size_t drain() {
        char buffer[65536];
        size_t total = 0;
        ssize_t n;
        while ((n = recv(pair.peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) total += static_cast<size_t>(n);
        return total;
    }
    // Reads what a sender waiting to finish sends, until it has taken its lock back.
    size_t drain_until_sent(std::thread& sender) {
        size_t received = 0;
        while (enters == 0) {
            received += drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sender.join();
        return received + drain();
    }
    OwnedSocketPair pair;
};

TEST_F(FrameSender, ASendThatFitsKeepsTheLock) {
    const char frame[100] = {};
    EXPECT_TRUE(net_send_whole(pair.ours, frame, sizeof frame, counting_hooks));
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(drain(), sizeof frame);
}

TEST_F(FrameSender, AWaitingSendLetsGoOfTheLockAndFinishesOnceThePeerReads) {
    fill();
    const std::vector<char> frame(100000, 'x');
    std::atomic<bool> result{false};
    std::thread sender([&] { result = net_send_whole(pair.ours, frame.data(), frame.size(), counting_hooks); });
    const size_t received = drain_until_sent(sender);
    EXPECT_TRUE(result);
    EXPECT_EQ(leaves, 1);
    EXPECT_GE(received, frame.size());
}

TEST_F(FrameSender, APeerThatTakesNothingFailsTheSendAndBreaksTheStream) {
    const std::vector<char> frame(1 << 20, 'x');
    EXPECT_FALSE(net_send_whole(pair.ours, frame.data(), frame.size(), counting_hooks, 200));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(enters, 1);
    // Half a frame went: the peer sees the stream end after it, and later sends fail.
    const char small[8] = {};
    EXPECT_FALSE(net_send_whole(pair.ours, small, sizeof small, counting_hooks));
    EXPECT_GT(drain(), 0u);
    EXPECT_TRUE(pair.closed_by_us());
}

TEST_F(FrameSender, ClosingTheSocketWakesAWaitingSender) {
    fill();
    const std::vector<char> frame(100000, 'x');
    std::atomic<int> result{-1};
    std::thread sender([&] { result = net_send_whole(pair.ours, frame.data(), frame.size(), counting_hooks); });
    // The sender holds the socket from its start, so the close finds it in use
    // whether or not the wait has begun.
    while (leaves == 0) std::this_thread::yield();
    EXPECT_EQ(net_close_socket(pair.ours), 0);
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(enters, 1);
}

TEST_F(FrameSender, ANonBlockingSocketRefusesAFrameItCannotStartButFinishesOneItStarted) {
    ASSERT_EQ(net_set_nonblocking(pair.ours, true), 0);
    fill();
    const char frame[100] = {};
    EXPECT_FALSE(net_send_whole(pair.ours, frame, sizeof frame, counting_hooks));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(leaves, 0);
    const size_t filled = drain();
    const std::vector<char> large(filled * 4, 'l');
    std::atomic<bool> result{false};
    std::thread sender([&] { result = net_send_whole(pair.ours, large.data(), large.size(), counting_hooks); });
    const size_t received = drain_until_sent(sender);
    EXPECT_TRUE(result);
    EXPECT_EQ(received, large.size());
    EXPECT_EQ(leaves, 1);
}

}  // namespace
