#pragma once
// Installing services. On Windows, the service control manager's own calls
// (service/win/). On Linux, systemd stands in: a manager is a unit directory, a
// service is `<name>.service` in it, started automatically through a link in
// multi-user.target.wants as `systemctl enable` makes. Handles are validated;
// failures return -1 or false with errno set.
#include <cstdint>
#include <string>

namespace platform {

// `machine` must name this host (null or empty does); a null directory is
// /etc/systemd/system. The directory must exist and be writable.
intptr_t service_manager_open(const char* machine, const char* unit_directory);

// Writes a notify-type unit that runs `executable` with no arguments. Refuses
// names that are not plain unit names, descriptions over 256 bytes, control
// characters in the description or the path (EINVAL) and existing services (EEXIST).
intptr_t service_install(intptr_t manager, const char* name, const char* description,
                         const std::string& executable);

// An installed service of the manager's directory.
intptr_t service_open(intptr_t manager, const char* name);

// Removes the service's unit and its automatic-start link.
bool service_remove(intptr_t service);

// Closes a manager or service handle.
bool service_handle_close(intptr_t handle);

}  // namespace platform
