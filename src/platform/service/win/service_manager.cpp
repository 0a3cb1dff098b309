// Installing and removing services through the service control manager.
// A failure returns -1 or false with the manager's reason (GetLastError) in
// errno, which is what the script's failure lines show.
#include <windows.h>

#include <cerrno>

#include "platform/service/service_units.h"

namespace platform {
namespace {

// An own-process service that may interact with the desktop (0x10 | 0x100).
constexpr DWORD service_type = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;

intptr_t handle_or_failure(SC_HANDLE handle) {
    if (handle) return reinterpret_cast<intptr_t>(handle);
    errno = static_cast<int>(GetLastError());
    return -1;
}

SC_HANDLE native(intptr_t handle) { return reinterpret_cast<SC_HANDLE>(handle); }

}  // namespace

// `unit_directory` is the manager's database; null is the active one.
intptr_t service_manager_open(const char* machine, const char* unit_directory) {
    return handle_or_failure(OpenSCManagerA(machine, unit_directory, SC_MANAGER_ALL_ACCESS));
}

// Started automatically under the system's own account, the executable
// quoted and given no arguments.
intptr_t service_install(intptr_t manager, const char* name, const char* description,
                         const std::string& executable) {
    const std::string image = "\"" + executable + "\"";
    return handle_or_failure(CreateServiceA(native(manager), name, description, SERVICE_ALL_ACCESS, service_type,
                                            SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                                            nullptr, nullptr, nullptr, nullptr));
}

intptr_t service_open(intptr_t manager, const char* name) {
    return handle_or_failure(OpenServiceA(native(manager), name, SERVICE_ALL_ACCESS));
}

// Marks the service for deletion: the manager removes it once every handle
// to it is closed.
bool service_remove(intptr_t service) { return DeleteService(native(service)); }

bool service_handle_close(intptr_t handle) { return CloseServiceHandle(native(handle)); }

}  // namespace platform
