/*
 * Holds the numbers scripts know by name and the start-up step that has to come before them:
 * module_instance is null until win32_startup fills it, and the tray code passes it on when it
 * creates its window.
 */
#include "win32/win32_library.h"

#include "platform/process/executable_path.h"
#include "platform/service/service_dispatcher.h"

void* module_instance = nullptr;

void win32_startup() {
    module_instance = platform::executable_module();
    service_dispatch_take_sigterm();
}

const NamedNumber windows_numbers[] = {
    {"SERVICE_CONTROL_SHUTDOWN", platform::service_control_shutdown},
    {"SERVICE_CONTROL_STOP", platform::service_control_stop},
    {"SERVICE_RUNNING", platform::service_state_running},
    {"SERVICE_STOP_PENDING", platform::service_state_stop_pending},
    {"SERVICE_STOPPED", platform::service_state_stopped},
    {"WM_WTSSESSION_CHANGE", 0x2B1},
    {"WTS_SESSION_LOGON", 5},
    {"WTS_SESSION_LOGOFF", 6},
    {nullptr, 0},
};
