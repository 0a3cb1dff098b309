/*
 * Calls on a TLS stream run under the socket's mutex. A send or receive that cannot go on returns
 * -1 and records which socket event would let it continue; the caller waits for that event and
 * repeats the call. The handshake runs the same cycle itself, with net_wait_for as its wait, until
 * it completes, fails or reaches its deadline.
 */
#include "net/tls_socket.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Records larger than this are cut anyway; it keeps counts within int.
constexpr size_t max_call_bytes = 1 << 20;

int call_size(size_t count) { return static_cast<int>(count < max_call_bytes ? count : max_call_bytes); }

bool usable_as_name(const std::string& name) {
    return name.size() <= TlsSocket::longest_peer_name && std::none_of(name.begin(), name.end(), [](char c) {
               // As a signed char, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
               // character.
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
           });
}

short events_for(platform::tls::Need need) {
    return need == platform::tls::Need::readable ? platform::socket_readable : platform::socket_writable;
}

}  // namespace

int TlsSocket::send(const void* bytes, size_t count) {
    platform::MutexLock guard(mutex_);
    const int result = stream_->write(bytes, call_size(count));
    // A write can need the socket readable, since TLS has messages of its own to receive. The need
    // is read under the same lock, before another thread's call can change it.
    if (result < 0 && errno == EAGAIN) send_waits_for_ = events_for(stream_->need());
    return result;
}

int TlsSocket::receive(void* buffer, size_t count) {
    platform::MutexLock guard(mutex_);
    const int result = stream_->read(buffer, call_size(count));
    if (result < 0 && errno == EAGAIN) receive_waits_for_ = events_for(stream_->need());
    return result;
}

bool TlsSocket::handshake(int socket, std::chrono::steady_clock::time_point deadline, std::string* reason) {
    for (;;) {
        platform::MutexLock guard(mutex_);
        if (stream_->handshake() == 1) return true;
        if (errno != EAGAIN) {
            *reason = stream_->failure();
            return false;
        }
        const short events = events_for(stream_->need());
        guard.unlock();
        // All rounds share one deadline; the first attempt runs even when it has already passed.
        if (!net_wait_for(socket, events, deadline)) {
            *reason = errno == ETIMEDOUT ? "handshake timed out" : "cannot wait for the socket";
            return false;
        }
    }
}

bool TlsSocket::holds_bytes() {
    platform::MutexLock guard(mutex_);
    return stream_->holds_bytes();
}

std::string TlsSocket::peer_name() {
    platform::MutexLock guard(mutex_);
    std::string name = stream_->peer_name();
    return usable_as_name(name) ? name : std::string();
}

bool TlsSocket::resumed() {
    platform::MutexLock guard(mutex_);
    return stream_->resumed();
}

void TlsSocket::say_goodbye() {
    platform::MutexLock guard(mutex_);
    stream_->say_goodbye();
}

bool net_wait_for(int socket, short events, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        int timeout = -1;
        if (deadline != steady_clock::time_point::max()) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left < INT_MAX ? left : INT_MAX) : 0;
        }
        // Once the deadline has passed, what arrived since no longer counts.
        const int ready = timeout == 0 ? 0 : platform::socket_wait(socket, events, timeout);
        if (ready > 0) return true;
        // With 0.4 ms left the timeout is cut to 0 although the deadline is still ahead, so the
        // loop goes round again rather than report a timeout early.
        if (ready == 0 && steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        if (ready < 0 && errno != EINTR) return false;
    }
}
