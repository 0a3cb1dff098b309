// The service control manager's dispatcher: it returns at once (0) when the
// manager did not start the process; otherwise it starts the service's main
// function on a thread of its own and calls the control handler on the
// calling thread until the service reports that it has stopped.
#include <windows.h>

#include <atomic>

#include "platform/service/service_dispatcher.h"

namespace platform {
namespace {

std::atomic<ServiceMainFunction> service_main{nullptr};
std::atomic<ServiceControlHandler> control_handler{nullptr};

// The manager calls these in its own calling convention.
void WINAPI run_service_main(DWORD argc, LPSTR* argv) { service_main.load()(static_cast<int>(argc), argv); }

void WINAPI deliver_control(DWORD control) { control_handler.load()(control); }

// Stop and shut-down are the controls the service takes (1 | 4).
constexpr DWORD controls_accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

}  // namespace

int service_dispatcher_run(const char* name, ServiceMainFunction main_function) {
    service_main = main_function;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(name), run_service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table);
}

void* service_register_control_handler(const char* name, ServiceControlHandler handler) {
    control_handler = handler;
    return reinterpret_cast<void*>(RegisterServiceCtrlHandlerA(name, deliver_control));
}

void service_report_status(void* status_handle, uint32_t state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = controls_accepted;
    SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(status_handle), &status);
}

// The manager delivers every control itself; nothing outside it posts one.
bool service_post_control(uint32_t) { return false; }

}  // namespace platform
