// Services on Windows come with the service control manager's own interface,
// which this build does not have yet: installing fails (0, ERROR_CALL_NOT_IMPLEMENTED),
// and the dispatcher returns at once, as it does for a program that the
// service control manager did not start.
#include <windows.h>

#include "platform/service/service_dispatcher.h"
#include "platform/service/service_units.h"

namespace platform {
namespace {

intptr_t not_available() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

}  // namespace

intptr_t service_manager_open(const char*, const char*) { return not_available(); }

intptr_t service_install(intptr_t, const char*, const char*, const std::string&) { return not_available(); }

intptr_t service_open(intptr_t, const char*) { return not_available(); }

bool service_remove(intptr_t) { return not_available() != 0; }

bool service_handle_close(intptr_t) { return not_available() != 0; }

int service_dispatcher_run(const char*, ServiceMainFunction) { return static_cast<int>(not_available()); }

void* service_register_control_handler(const char*, ServiceControlHandler) {
    return reinterpret_cast<void*>(not_available());
}

void service_report_status(void*, uint32_t) {}

bool service_post_control(uint32_t) { return false; }

}  // namespace platform
