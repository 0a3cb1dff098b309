#pragma once
// Sending frames the way net_Send does: a frame is handed over whole or the
// stream is broken, frames from two threads on one socket never interleave,
// and only a send that has to wait for the peer lets go of the caller's lock.
#include <cstddef>
#include <cstdint>

// A peer that takes no byte for this long fails the send that waits for it.
constexpr int net_send_stall_limit_ms = 60 * 1000;

// Called around every wait for the peer; net_Send passes the interpreter
// lock's leave and enter, so that other script threads run meanwhile.
struct WaitHooks {
    void (*leave)();
    void (*enter)();
};

// Hands all `count` bytes to the kernel; true when every byte went. When the
// socket takes them at once, the hooks are not called. Otherwise the send
// waits between hooks.leave and hooks.enter for the socket to take the rest,
// failing with ETIMEDOUT after `stall_limit_ms` without progress; closing the
// socket ends the wait. A socket in non-blocking mode fails at once with
// EAGAIN when nothing can be sent, but a send it has started is finished.
// A send that fails after its first byte shuts the socket down for writing,
// so that no later send continues the stream after a half frame.
bool net_send_whole(int32_t socket, const void* bytes, size_t count, WaitHooks hooks,
                    int stall_limit_ms = net_send_stall_limit_ms);
