#pragma once
// net_signal: what SIGINT, SIGTERM and SIGABRT do, once each: stop the
// current listening server by closing its listening socket.
#include <atomic>
#include <functional>

// What a stop request shuts down: a listening server (net_Server_t).
class StoppableServer {
public:
    virtual void shutdown_listener() = 0;

protected:
    ~StoppableServer() = default;
};

// The server a stop request shuts down: the most recently created one.
extern std::atomic<StoppableServer*> net_current_server;

void net_signal(int code);

// True once net_signal has been called: a stop was requested, whether or not
// a listening server was there to close.
bool net_stop_requested();

// Installs net_signal for SIGINT, SIGTERM and SIGABRT, in that order.
void install_net_signal();

// Calls `use` with net_current_server (null when there is none) while no
// owner can destroy it.
void net_use_current_server(const std::function<void(StoppableServer*)>& use);

// Returns once no net_signal call is still using a server it took; the
// server's owner calls it after unpublishing the server and before deleting it.
void net_signal_wait_idle();
