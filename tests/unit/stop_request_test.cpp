#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "net/net_server.h"
#include "net/net_signal.h"
#include "net/socket_layer.h"

namespace {

std::atomic<bool> stop_entered{false};
std::atomic<bool> server_deleted{false};
std::atomic<bool> used_after_delete{false};

// A server whose shutdown takes a while, so that its run can end meanwhile.
class SlowToShutDown : public net_Server_t {
public:
    SlowToShutDown() : net_Server_t(1) {}
    ~SlowToShutDown() override { server_deleted = true; }
    void shutdown_listener() override {
        stop_entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (server_deleted) used_after_delete = true;
        net_Server_t::shutdown_listener();
    }
};

}  // namespace

// The server's run ends (its listening socket is closed from elsewhere) while a
// stop request that took the server is still shutting it down: the run must
// not delete the server until the request has let go of it.
TEST(StopRequest, ServerOutlivesAStopRequestThatTookIt) {
    auto owned = std::make_unique<SlowToShutDown>();
    SlowToShutDown* server = owned.get();
    net_current_server = server;
    std::thread run([&owned] { net_server_run(std::move(owned), 0, "0.0.0.0", "0.0.0.0"); });
    int32_t listener;
    while ((listener = server->listen_socket()) < 0) std::this_thread::yield();
    std::thread stop([] { net_signal(2); });
    while (!stop_entered) std::this_thread::yield();
    net_close_socket(listener);
    stop.join();
    run.join();
    EXPECT_TRUE(server_deleted);
    EXPECT_FALSE(used_after_delete);
    EXPECT_EQ(net_current_server.load(), nullptr);
}

// A stop request that comes before the server listens is not lost: the run
// stops as soon as it has set up.
TEST(StopRequest, StopBeforeListeningEndsTheRun) {
    auto server = std::make_unique<lua_Server_t>(1);
    net_current_server = server.get();
    net_signal(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(net_server_run(std::move(server), 0, "0.0.0.0", "0.0.0.0"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 32),
              "shutting down listening socket\na");
    EXPECT_EQ(net_current_server.load(), nullptr);
}
