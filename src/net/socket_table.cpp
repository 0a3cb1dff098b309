#include "net/socket_table.h"

#include <cerrno>
#include <unordered_map>

#include "net/tls_socket.h"
#include "platform/socket/tcp_socket.h"
#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace socket_table {
namespace {

struct Entry {
    int users = 0;
    bool closing = false;
    platform::Mutex send_order;
    int receive_limit_ms = 0;
    std::shared_ptr<TlsSocket> tls;
};

struct Table {
    platform::Mutex mutex;
    std::unordered_map<int, Entry> sockets VOK_GUARDED_BY(mutex);
};

// Never destroyed: detached threads may still use it while the process exits.
Table& table() {
    static platform::NeverDestroyed<Table> instance;
    return *instance;
}

// Keeps errno for the caller's messages.
void close_descriptor(std::unordered_map<int, Entry>::iterator entry) VOK_REQUIRES(table().mutex) {
    const int saved_errno = errno;
    const int socket = entry->first;
    if (entry->second.tls) entry->second.tls->say_goodbye();
    table().sockets.erase(entry);
    platform::socket_close(socket);
    errno = saved_errno;
}

}  // namespace

void adopt(int socket) {
    platform::MutexLock guard(table().mutex);
    table().sockets.erase(socket);
    table().sockets.try_emplace(socket);
}

bool acquire(int socket, Resolved* resolved) {
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end() || entry->second.closing) return false;
    ++entry->second.users;
    *resolved = {entry->second.tls, &entry->second.send_order, entry->second.receive_limit_ms};
    return true;
}

void release(int socket) {
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end()) return;
    if (--entry->second.users == 0 && entry->second.closing) close_descriptor(entry);
}

bool set_receive_limit_ms(int socket, int limit_ms) {
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end() || entry->second.closing) return false;
    entry->second.receive_limit_ms = limit_ms;
    return true;
}

bool set_tls(int socket, std::shared_ptr<TlsSocket> session) {
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end() || entry->second.closing) return false;
    entry->second.tls = std::move(session);
    return true;
}

void shut_down(int socket) {
    platform::MutexLock guard(table().mutex);
    if (table().sockets.count(socket)) platform::socket_shutdown(socket);
}

int close(int socket) {
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end() || entry->second.closing) return -1;
    if (entry->second.users == 0) {
        close_descriptor(entry);
    } else {
        entry->second.closing = true;
        platform::socket_shutdown(socket);
    }
    return 0;
}

void release_and_close(int socket) {
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end()) return;
    entry->second.closing = true;
    if (--entry->second.users == 0) {
        close_descriptor(entry);
    } else {
        platform::socket_shutdown(socket);
    }
}

}  // namespace socket_table

SocketUse::~SocketUse() {
    if (held_) socket_table::release(socket_);
}

void SocketUse::close() {
    if (held_) socket_table::release_and_close(socket_);
    held_ = false;
}
