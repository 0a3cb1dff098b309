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

// A descriptor taken out of the table, closed once the table's mutex is let
// go: closing a connection takes the kernel a while, and every socket call of
// every thread looks its socket up under that mutex. The number cannot be
// reused until the close, so no one can adopt it meanwhile.
class Detached {
public:
    Detached() = default;
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;
    // Takes `entry` out of the table.
    void take(std::unordered_map<int, Entry>::iterator entry) VOK_REQUIRES(table().mutex) {
        socket_ = entry->first;
        tls_ = std::move(entry->second.tls);
        table().sockets.erase(entry);
    }
    // Keeps errno for the caller's messages.
    ~Detached() {
        if (socket_ < 0) return;
        const int saved_errno = errno;
        if (tls_) tls_->say_goodbye();
        platform::socket_close(socket_);
        errno = saved_errno;
    }

private:
    int socket_ = -1;
    std::shared_ptr<TlsSocket> tls_;
};

}  // namespace

void adopt(int socket) {
    platform::MutexLock guard(table().mutex);
    // try_emplace leaves an existing entry as it is, so a leftover under this number goes first;
    // otherwise the new socket would inherit its users, limit and session.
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
    Detached closed;  // closes what it takes once the guard has let go
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end()) return;
    if (--entry->second.users == 0 && entry->second.closing) closed.take(entry);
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
    Detached closed;  // closes what it takes once the guard has let go
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end() || entry->second.closing) return -1;
    if (entry->second.users == 0) {
        closed.take(entry);
    } else {
        entry->second.closing = true;
        platform::socket_shutdown(socket);
    }
    return 0;
}

void release_and_close(int socket) {
    Detached closed;  // closes what it takes once the guard has let go
    platform::MutexLock guard(table().mutex);
    auto entry = table().sockets.find(socket);
    if (entry == table().sockets.end()) return;
    entry->second.closing = true;
    if (--entry->second.users == 0) {
        closed.take(entry);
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
    // Keeps the destructor from dropping the same hold twice.
    held_ = false;
}
