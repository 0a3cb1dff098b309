#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/net_server.h"
#include "net/socket_layer.h"
#include "owned_socket_pair.h"

namespace {

class RecordingServer : public net_Server_t {
public:
    RecordingServer() : net_Server_t(1) {
        slot.server = this;
        slot.sema = thrd_create_semaphore(0, 2);
    }
    ~RecordingServer() override { thrd_delete_semaphore(slot.sema); }
    int32_t on_connection(int32_t socket) override {
        served = socket;
        return 0;
    }
    std::atomic<int32_t> served{-1};
    net_Thread_t slot;
};

void start(net_Thread_t& slot) { thrd_create_thread(net_connection_thread, &slot); }

void hand_over(net_Thread_t& slot, int32_t socket) {
    slot.socket = socket;
    thrd_signal_semaphore(slot.sema);
}

void ask_to_quit(net_Thread_t& slot) {
    slot.quit = 1;
    thrd_signal_semaphore(slot.sema);
}

// The thread resets the quit request as its last act.
void wait_until_ended(net_Thread_t& slot) {
    while (slot.quit.load() != 0) std::this_thread::yield();
}

}  // namespace

TEST(ConnectionThread, ServesAHandedOverConnectionThenIdles) {
    RecordingServer server;
    net_Thread_t& slot = server.slot;
    OwnedSocketPair connection;
    start(slot);
    hand_over(slot, connection.ours);
    while (slot.socket.load() != -1) std::this_thread::yield();
    EXPECT_EQ(server.served, connection.ours);
    EXPECT_TRUE(connection.closed_by_us());
    ask_to_quit(slot);
    wait_until_ended(slot);
    EXPECT_EQ(slot.socket, -2);
}

// The pool may hand a connection to a thread it has just started and ask it
// to quit before the thread first runs.
TEST(ConnectionThread, AConnectionHandedOverButNotServedIsClosedAtAQuit) {
    RecordingServer server;
    net_Thread_t& slot = server.slot;
    OwnedSocketPair connection;
    hand_over(slot, connection.ours);
    ask_to_quit(slot);
    start(slot);
    wait_until_ended(slot);
    EXPECT_EQ(server.served, -1);
    EXPECT_EQ(slot.socket, -2);
    EXPECT_TRUE(connection.closed_by_us());
}

// A woken slot without a connection means the hand-off is broken: the program
// stops with the assertion line, whatever the build type.
TEST(ConnectionThreadDeathTest, AWakeWithoutAConnectionStopsWithTheAssertionLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RecordingServer server;
            thrd_signal_semaphore(server.slot.sema);
            net_connection_thread(&server.slot);
        },
        "Assertion failed: thd->socket >= 0, file .*net_connection_thread\\.cpp, line [0-9]+\n");
}
