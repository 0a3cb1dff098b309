#pragma once
// A socket's TLS session, shared by every thread using the socket. Each call
// into the session is serialised by the socket's own mutex and never blocks;
// a caller that has to wait for the peer waits outside that mutex, so one
// reader and one writer on one socket both make progress.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/socket/tcp_socket.h"
#include "platform/sync/mutex.h"
#include "platform/tls/tls_stream.h"

class TlsSocket {
public:
    explicit TlsSocket(std::unique_ptr<platform::tls::Stream> stream) : stream_(std::move(stream)) {}

    // Like send and recv with MSG_DONTWAIT; -1 with EAGAIN when the call has
    // to wait for the socket events that send_waits_for or receive_waits_for
    // then give, EPROTO when the session failed.
    int send(const void* bytes, size_t count);
    int receive(void* buffer, size_t count);
    short send_waits_for() const { return send_waits_for_; }
    short receive_waits_for() const { return receive_waits_for_; }
    bool holds_bytes();
    // The blocking mode the script gave the socket, kept here so that a
    // receive knows it without asking the kernel.
    bool nonblocking() const { return nonblocking_; }
    void set_nonblocking(bool nonblocking) { nonblocking_ = nonblocking; }

    // Completes the handshake on `socket` before `deadline`; false with
    // *reason saying why it failed.
    bool handshake(int socket, std::chrono::steady_clock::time_point deadline, std::string* reason);
    // The subject common name of the certificate the peer proved, whole; empty
    // when there is none, or when it cannot stand for a name: longer than
    // longest_peer_name bytes, or holding a zero byte or a control character,
    // which a caller's string would cut or show as something else.
    std::string peer_name();
    static constexpr size_t longest_peer_name = 256;
    bool resumed();
    void say_goodbye();

private:
    platform::Mutex mutex_;
    std::unique_ptr<platform::tls::Stream> stream_ VOK_GUARDED_BY(mutex_);
    std::atomic<short> send_waits_for_{platform::socket_writable};
    std::atomic<short> receive_waits_for_{platform::socket_readable};
    std::atomic<bool> nonblocking_{false};
};

// How long a handshake may take, the server's and net_Connect's alike.
constexpr std::chrono::seconds net_tls_handshake_limit{10};

// Waits until `socket` has one of `events` (or is closed); false with
// ETIMEDOUT once `deadline` passes first, or with poll's error.
bool net_wait_for(int socket, short events, std::chrono::steady_clock::time_point deadline);
