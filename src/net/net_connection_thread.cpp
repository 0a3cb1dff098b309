// The body of each pool thread: serve the connections handed to its slot
// until the server asks it to quit.
#include <cstdio>
#include <cstdlib>

#include "net/net_server.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"
#include "platform/thread/batch_scheduling.h"

namespace {

// Stops the program whatever the build type: a woken slot without a socket
// means the hand-off is broken.
[[noreturn]] void fail_assertion(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::abort();
}

}  // namespace

// Held until the closed line is out, so that a net_Close in the script only
// shuts the connection down: its number cannot be given to a new caller, whose
// request line would then come before this caller's closed line, and whose
// connection the close below would cut.
void net_Server_t::serve(int32_t socket) {
    SocketUse held(socket);
    on_connection(socket);
    std::printf("connection closed (socket %d)\n", socket);
    held.close();
}

void net_connection_thread(void* slot) {
    auto* own = static_cast<net_Thread_t*>(slot);
    own->server->serve_slot(*own);
}

void net_Server_t::serve_slot(net_Thread_t& slot) {
    platform::schedule_as_batch_thread();
    // Every hand-off and every quit request signals the semaphore, so the
    // thread looks at `quit` only after a wait: a quit that comes before the
    // thread first runs still finds the connection handed over with it.
    for (;;) {
        thrd_wait_semaphore(slot.sema);
        if (slot.quit.load() == 1) {
            // A connection handed over but not yet served is dropped unserved.
            const int32_t socket = slot.socket.load();
            if (socket >= 0) {
                net_close_socket(socket);
                --busy_;
            }
            slot.socket = -2;
            break;
        }
        int32_t socket = slot.socket.load();
        // The expression is printed as the original host printed it.
        if (socket < 0) fail_assertion("thd->socket >= 0", __FILE__, __LINE__);
        // A connection its caller's address holds takes the ended one's place.
        for (; socket >= 0; socket = hold_.conversation_ended(slot.address, !stop_requested_)) {
            slot.socket = socket;
            serve(socket);
        }
        slot.socket = -1;
        --busy_;
        pool_events_.notify();
    }
    std::fprintf(stderr, "thread #%d exited\n", slot.index);
    slot.quit = 0;
}
