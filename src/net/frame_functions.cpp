// net_Send, net_SendTable and net_Recv: net frames for scripts.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/lua_gil.h"
#include "host/script_api.h"
#include "net/frame.h"
#include "net/frame_receiver.h"
#include "net/frame_sender.h"
#include "net/net_library.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"

namespace {

constexpr uint64_t max_send = INT32_MAX;
// A send within the limit fits in memory's sizes, also in a 32-bit build.
static_assert(max_send <= SIZE_MAX, "a send's size must fit in size_t");

bool is_payload(lua_State* L, int index) {
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

unsigned char* append_frame(unsigned char* out, const char* payload, size_t length) {
    net_write_header(out, static_cast<uint32_t>(length));
    if (length) std::memcpy(out + net_header_size, payload, length);
    return out + net_header_size + length;
}

// Sends `size` bytes from `buffer` whole and frees it; true when all went.
// The lock is held unless the send has to wait for the peer.
bool send_and_free(int32_t socket, unsigned char* buffer, size_t size) {
    const bool sent = net_send_whole(socket, buffer, size, {lua_gil_leave, lua_gil_enter});
    std::free(buffer);
    return sent;
}

int return_length(lua_State* L, uint64_t length) {
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<lua_Number>(length));
    return 1;
}

int net_Send(lua_State* L) {
    const int32_t socket = arg_int(L, 1);
    size_t length = 0;
    const char* payload = lua_tolstring(L, 2, &length);
    if (!payload) length = 0;
    if (length > max_send - net_header_size) return 0;
    auto* buffer = static_cast<unsigned char*>(std::malloc(net_header_size + length));
    if (!buffer) return 0;
    append_frame(buffer, payload, length);
    if (!send_and_free(socket, buffer, net_header_size + length)) return 0;
    return return_length(L, length);
}

// Counts the leading string or number elements of the list at index 2 and
// their total text length; the elements are read raw, as copies.
int count_payloads(lua_State* L, uint64_t* total) {
    int count = 0;
    *total = 0;
    for (;; ++count) {
        lua_rawgeti(L, 2, count + 1);
        if (!is_payload(L, -1)) break;
        size_t length;
        lua_tolstring(L, -1, &length);
        *total += length;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return count;
}

void build_frames(lua_State* L, int count, unsigned char* out) {
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 2, i);
        size_t length;
        const char* payload = lua_tolstring(L, -1, &length);
        out = append_frame(out, payload, length);
        lua_pop(L, 1);
    }
}

int net_SendTable(lua_State* L) {
    const int32_t socket = arg_int(L, 1);
    if (!lua_istable(L, 2)) return 0;
    uint64_t total;
    const int count = count_payloads(L, &total);
    const uint64_t size = uint64_t(count) * net_header_size + total;
    if (size > max_send) return 0;
    const auto bytes = static_cast<size_t>(size);
    auto* buffer = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!buffer) return 0;
    build_frames(L, count, buffer);
    if (!send_and_free(socket, buffer, bytes)) return 0;
    return return_length(L, total);
}

// The socket a frame is read from, when the frame must be complete, and
// whether the reader still holds lua_gil: bytes that have arrived are taken
// without letting go of it, and the first read that would wait lets go.
struct FrameRead {
    const SocketUse& use;
    std::chrono::steady_clock::time_point deadline;
    bool holds_lua_gil;
};

int read_before_frame_deadline(void* context, int32_t, void* buffer, int count) {
    auto* read = static_cast<FrameRead*>(context);
    if (read->holds_lua_gil) {
        const int received = net_recv_now(read->use, buffer, count);
        if (received >= 0 || errno != EAGAIN) return received;
        read->holds_lua_gil = false;
        lua_gil_leave();
    }
    return net_recv_bytes_by(read->use, buffer, count, read->deadline);
}

// A peer's byte as the operator's console may show it: printable ASCII as
// it is, any other byte (a terminal control sequence, say) as '?'.
char printable(unsigned char byte) { return byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?'; }

void print_receive_failure(int32_t socket, const FrameFailure& failure) {
    const unsigned char* header = failure.header;
    switch (failure.kind) {
        case FrameFailure::read_failed:
            std::fprintf(stderr, "recv error res=%d, errno=%d\n", failure.read_result, failure.read_errno);
            break;
        case FrameFailure::bad_header:
            std::fprintf(stderr, "net_Recv : bad header '%c%c%c%c'\n", printable(header[0]), printable(header[1]),
                         printable(header[2]), printable(header[3]));
            break;
        case FrameFailure::too_long:
            std::fprintf(stderr,
                         "net_Recv : received a too long message (len = %d, socket = %d), probably\n"
                         " someone is trying to hack onto your computer. No worries, the connection\n"
                         " will be closed shortly with no harm done.\n",
                         static_cast<int32_t>(net_header_length(header)), socket);
            break;
    }
}

// One frame, or -1 after the line that says why. Called and returning with
// lua_gil held, it lets go before the first read that would wait, or at once
// when a waiting thread is owed the lock. The socket is resolved once for the
// whole frame; its receive limit holds from here.
int receive_frame_reporting(int32_t socket, unsigned char* payload) {
    bool released;
    int length;
    {
        const SocketUse use(socket);
        const int limit_ms = use.receive_limit_ms();
        FrameRead read{use,
                       limit_ms > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms) : no_deadline,
                       !lua_gil_owed()};
        if (!read.holds_lua_gil) lua_gil_leave();
        FrameFailure failure;
        length = net_receive_frame(socket, payload, read_before_frame_deadline, &read, &failure);
        if (length < 0) print_receive_failure(socket, failure);
        released = !read.holds_lua_gil;
    }
    if (released) lua_gil_enter();
    return length;
}

int net_Recv(lua_State* L) {
    const int32_t socket = arg_int(L, 1);
    unsigned char payload[net_max_payload];
    const int length = receive_frame_reporting(socket, payload);
    if (length < 0) return 0;
    lua_settop(L, 0);
    lua_pushlstring(L, reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
    return 1;
}

// An extension: net_Timeout(socket, seconds) limits how long each later
// net_Recv on the socket waits for a complete frame; 0 or nil removes it.
// Any positive limit is at least a millisecond, never none.
int net_Timeout(lua_State* L) {
    const lua_Number seconds = lua_tonumber(L, 2);
    const lua_Number limit_ms = seconds > 0 ? std::max<lua_Number>(seconds * 1000, 1) : 0;
    socket_table::set_receive_limit_ms(arg_int(L, 1), limit_ms < INT_MAX ? static_cast<int>(limit_ms) : INT_MAX);
    return 0;
}

}  // namespace

const luaL_Reg frame_functions[] = {
    {"net_Send", net_Send},
    {"net_SendTable", net_SendTable},
    {"net_Recv", net_Recv},
    {"net_Timeout", net_Timeout},
    {nullptr, nullptr},
};
