#pragma once
// The session D-Bus. One thread of its own runs an sd-event loop and owns
// every bus connection: every sd-bus call happens there, so no connection is
// ever shared between threads.
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>

namespace platform::bus {

// Ends a task that `run` is waiting for; call it exactly once, on the bus thread.
using Finisher = std::function<void()>;

// Runs `start` on the bus thread, starting that thread first when there is
// none, and waits until `start`, or a callback it set going, calls `finish`.
// False when the thread cannot be started.
bool run(const std::function<void(sd_event* loop, const Finisher& finish)>& start);

// As run, for a task that is done when it returns.
bool run_now(const std::function<void(sd_event* loop)>& task);

// Whether the bus thread runs; once it does, it runs until the process ends.
bool started();

}  // namespace platform::bus
