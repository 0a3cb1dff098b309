#pragma once
// The service dispatcher: the service control manager's on Windows, systemd's
// notify protocol on Linux. It runs only when the manager started the process
// (on Linux, NOTIFY_SOCKET is set): the service's main function runs on a
// thread of its own, and control requests are delivered to the registered
// control handler on the dispatcher's thread until the service reports that
// it has stopped.
#include <cstdint>

namespace platform {

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(uint32_t control);

// The service states and controls, numbered as scripts see them.
constexpr uint32_t service_state_stopped = 1;
constexpr uint32_t service_state_stop_pending = 3;
constexpr uint32_t service_state_running = 4;
constexpr uint32_t service_control_stop = 1;
constexpr uint32_t service_control_shutdown = 5;

// 1 once the service has reported stopped; 0 at once when systemd did not start us.
int service_dispatcher_run(const char* name, ServiceMainFunction service_main);

// Registers the control handler of the running dispatcher; null when none runs.
void* service_register_control_handler(const char* name, ServiceControlHandler handler);

// Tells the manager the state (systemd: running READY=1, stop pending
// STOPPING=1); a stopped state also ends the dispatcher.
void service_report_status(void* status_handle, uint32_t state);

// Queues a control request for the running dispatcher; false when none runs.
bool service_post_control(uint32_t control);

}  // namespace platform
