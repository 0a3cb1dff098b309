#pragma once
// The sockets this process opened. A number a script hands back is used only
// when it is one of them, so standard streams, files and closed descriptors
// are never read, written or closed on a script's behalf.
//
// Closing a socket that another thread is using (a blocked receive or accept)
// shuts it down, which wakes that thread, and the descriptor itself is closed
// when the last user lets go; until then its number cannot be reused.
#include <memory>

#include "platform/sync/mutex.h"

class TlsSocket;

namespace socket_table {

void adopt(int socket);

// What a user of a socket needs of its entry, read in the lookup that
// acquires it: its TLS session (null for a plain socket), the lock held by
// whoever writes a frame on it (so that frames from two threads never
// interleave; valid while the socket is acquired), and the idle limit for
// receiving one frame, in milliseconds (0: none).
struct Resolved {
    std::shared_ptr<TlsSocket> tls;
    platform::Mutex* send_order = nullptr;
    int receive_limit_ms = 0;
};

// False when `socket` is not ours or is being closed; otherwise the caller
// must call release once it is done with the descriptor, and *resolved
// holds the entry's parts.
bool acquire(int socket, Resolved* resolved);
void release(int socket);
// Sets the receive limit; false on a socket not ours.
bool set_receive_limit_ms(int socket, int limit_ms);
// Gives a socket of ours its TLS session, which ends with the descriptor
// (saying goodbye to the peer when the socket takes it); false when not ours.
bool set_tls(int socket, std::shared_ptr<TlsSocket> session);
// Shuts a socket of ours down for both directions, waking whoever waits on
// it, and leaves closing it to its user.
void shut_down(int socket);
// 0 when the socket was ours (closed now or by its last user); -1 otherwise.
int close(int socket);
// Lets go of the caller's hold and closes the socket in one step, so the
// descriptor is gone before the peer can see the connection end, unless
// another thread still uses it.
void release_and_close(int socket);

}  // namespace socket_table

// Holds a socket in use for the length of one call, with its entry's parts
// looked up once: a script's call resolves its socket number here and passes
// the use down.
class SocketUse {
public:
    explicit SocketUse(int socket) : socket_(socket), held_(socket_table::acquire(socket, &resolved_)) {}
    ~SocketUse();
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;
    explicit operator bool() const { return held_; }
    int socket() const { return socket_; }
    // Null for a plain socket.
    TlsSocket* tls() const { return resolved_.tls.get(); }
    // Only while held.
    platform::Mutex& send_order() const { return *resolved_.send_order; }
    int receive_limit_ms() const { return resolved_.receive_limit_ms; }
    // Ends the hold by closing the socket (see socket_table::release_and_close).
    void close();

private:
    int socket_;
    socket_table::Resolved resolved_;
    bool held_;
};
