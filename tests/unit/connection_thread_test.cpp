#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/net.h"
#include "net/net_server.h"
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

// Starts the slot's thread and lets it reach its wait.
void start(net_Thread_t& slot) {
    thrd_create_thread(&slot.thread, net_connection_thread, &slot, 65536);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void wait_until_ended(net_Thread_t& slot) {
    while (slot.quit.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

TEST(ConnectionThread, ServesAHandedOverConnectionThenIdles) {
    RecordingServer server;
    net_Thread_t& slot = server.slot;
    OwnedSocketPair connection;
    start(slot);
    slot.socket = connection.ours;
    thrd_signal_semaphore(slot.sema);
    while (slot.socket.load() != -1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.served, connection.ours);
    slot.quit = 1;
    thrd_signal_semaphore(slot.sema);
    wait_until_ended(slot);
    EXPECT_EQ(slot.socket, -2);
}

TEST(ConnectionThread, AConnectionHandedOverButNotServedIsClosedAtAQuit) {
    RecordingServer server;
    net_Thread_t& slot = server.slot;
    OwnedSocketPair connection;
    start(slot);
    slot.socket = connection.ours;
    slot.quit = 1;
    thrd_signal_semaphore(slot.sema);
    wait_until_ended(slot);
    EXPECT_EQ(server.served, -1);
    EXPECT_EQ(slot.socket, -2);
    EXPECT_TRUE(connection.closed_by_us());
}
