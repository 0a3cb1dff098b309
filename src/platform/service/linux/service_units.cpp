/*
 * Installs, opens and removes systemd services by editing files in a unit directory. Opening a
 * manager checks the directory and gives a handle; installing or opening a service through it
 * gives another, from the same table. Installing writes the unit first and then the link that
 * starts it automatically, and takes the unit back if the link fails. Each service entry holds its
 * own copy of the directory, so it stays usable after its manager is closed.
 */
#include "platform/service/service_units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/sync/portable/handle_table.h"
#include "platform/sync/never_destroyed.h"

namespace platform {
namespace {

const char* const default_unit_directory = "/etc/systemd/system";
const char* const wants_directory = "multi-user.target.wants";

// A manager has no service name.
struct ServiceEntry {
    std::string directory;
    std::string name;
};

// Managers and services share this table; callers tell them apart by whether the name is empty.
HandleTable<ServiceEntry>& entries() {
    static NeverDestroyed<HandleTable<ServiceEntry>> table;
    return *table;
}

intptr_t fail(int error) {
    errno = error;
    return -1;
}

bool names_this_machine(const char* machine) {
    if (!machine || !*machine || std::strcmp(machine, "localhost") == 0) return true;
    // Zeroed, with the last byte kept from gethostname, so the name is terminated even if it is
    // cut short.
    char host[HOST_NAME_MAX + 1] = {};
    return gethostname(host, sizeof host - 1) == 0 && std::strcmp(machine, host) == 0;
}

// The longest display name a Windows service may have, in bytes; systemd refuses
// a unit with an overlong description line only when it loads it.
constexpr size_t max_description_length = 256;

// Letters, digits and ":-_.\" as systemd allows, with no "." or ".." that
// could name the directory itself or leave it.
bool is_plain_unit_name(const char* name) {
    if (!name || !*name || std::strlen(name) > 200 || std::strcmp(name, ".") == 0 ||
        std::strstr(name, ".."))
        return false;
    // A slash is not among the allowed characters, so the name cannot lead into another directory.
    for (const char* c = name; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && !std::strchr(":-_.\\", *c)) return false;
    return true;
}

bool has_control_characters(const char* text) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from being negative and passing for
    // control characters.
    for (const char* c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return true;
    return false;
}

// systemd expands '%' specifiers everywhere and '$' variables in ExecStart.
std::string escape_expansions(const std::string& text, bool in_command) {
    std::string escaped;
    for (char c : text) {
        if (c == '%') escaped += '%';
        if (in_command && c == '$') escaped += '$';
        if (in_command && (c == '"' || c == '\\')) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string unit_text(const char* description, const std::string& executable) {
    return "[Unit]\nDescription=" + escape_expansions(description, false) +
           "\n\n[Service]\nType=notify\nExecStart=\"" + escape_expansions(executable, true) +
           "\"\n\n[Install]\nWantedBy=multi-user.target\n";
}

std::string unit_path(const ServiceEntry& entry) {
    return entry.directory + "/" + entry.name + ".service";
}

std::string link_path(const ServiceEntry& entry) {
    return entry.directory + "/" + wants_directory + "/" + entry.name + ".service";
}

bool write_new_file(const std::string& path, const std::string& text) {
    // O_EXCL makes an existing unit fail with EEXIST instead of being overwritten.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) return false;
    const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved because close and unlink may change errno before the caller reads it.
    const int error = errno;
    close(file);
    if (!written) {
        unlink(path.c_str());
        errno = error;
    }
    return written;
}

bool enable(const ServiceEntry& service) {
    const std::string wants = service.directory + "/" + wants_directory;
    // The directory may be there already from another service, which is no failure.
    if (mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return symlink(unit_path(service).c_str(), link_path(service).c_str()) == 0;
}

// Gives null for an unknown handle and also for a service's handle, so a service cannot be used as
// a manager.
std::shared_ptr<ServiceEntry> find_manager(intptr_t manager) {
    auto entry = entries().find(manager);
    return entry && entry->name.empty() ? entry : nullptr;
}

}  // namespace

intptr_t service_manager_open(const char* machine, const char* unit_directory) {
    if (!names_this_machine(machine)) return fail(EHOSTUNREACH);
    const std::string directory = unit_directory ? unit_directory : default_unit_directory;
    if (access(directory.c_str(), W_OK | X_OK) != 0) return -1;
    char absolute[PATH_MAX];
    // Made absolute because the links store this path as their target, and a relative one would be
    // resolved from the link's own directory. It also keeps later calls independent of the working
    // directory.
    if (!realpath(directory.c_str(), absolute)) return -1;
    return entries().add(std::make_shared<ServiceEntry>(ServiceEntry{absolute, ""}));
}

intptr_t service_install(intptr_t manager, const char* name, const char* description,
                         const std::string& executable) {
    auto directory = find_manager(manager);
    if (!directory) return fail(EBADF);
    if (!description) description = "";
    // A control character in the description or the path would start a line
    // of its own in the unit: a directive nobody asked for.
    if (!is_plain_unit_name(name) || has_control_characters(description) ||
        std::strlen(description) > max_description_length || has_control_characters(executable.c_str()))
        return fail(EINVAL);
    ServiceEntry service{directory->directory, name};
    if (!write_new_file(unit_path(service), unit_text(description, executable)))
        return -1;
    if (!enable(service)) {
        // Kept across the unlink, so the caller learns why the link failed.
        const int error = errno;
        unlink(unit_path(service).c_str());
        return fail(error);
    }
    return entries().add(std::make_shared<ServiceEntry>(std::move(service)));
}

intptr_t service_open(intptr_t manager, const char* name) {
    auto directory = find_manager(manager);
    if (!directory) return fail(EBADF);
    if (!is_plain_unit_name(name)) return fail(EINVAL);
    ServiceEntry service{directory->directory, name};
    struct stat unit;
    // Only the unit has to exist; a service without its automatic-start link can be opened too.
    if (stat(unit_path(service).c_str(), &unit) != 0) return -1;
    return entries().add(std::make_shared<ServiceEntry>(std::move(service)));
}

bool service_remove(intptr_t service) {
    auto entry = entries().find(service);
    if (!entry || entry->name.empty()) return false;
    // The link may be missing, so its result is ignored and the unit's removal alone decides the
    // outcome. The handle stays in the table until service_handle_close.
    unlink(link_path(*entry).c_str());
    return unlink(unit_path(*entry).c_str()) == 0;
}

bool service_handle_close(intptr_t handle) { return entries().remove(handle) != nullptr; }

}  // namespace platform
