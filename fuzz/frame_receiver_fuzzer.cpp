// Feeds arbitrary byte streams to the frame receiver, delivered in pieces of
// fuzzed sizes with fuzzed read errors, and checks that
// - it never asks for more than the current frame still needs (one frame's
//   bytes per call, the rest stays in the stream),
// - how the stream is cut into pieces changes nothing: the frames received
//   equal those net_Recv gives a script reading the whole stream from a socket.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "host/lua_gil.h"
#include "net/frame.h"
#include "net/frame_receiver.h"
#include "net/net_library.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"

namespace {

// What one receive call gave: a payload, or nothing.
struct Received {
    bool ok;
    std::string payload;
    bool operator==(const Received& other) const { return ok == other.ok && payload == other.payload; }
};

void require(bool condition) {
    if (!condition) std::abort();
}

// The stream, served in pieces. A piece size of 0 is a failing read.
struct PieceSource {
    std::string stream;
    std::vector<uint8_t> pieces;
    size_t position = 0;
    size_t next_piece = 0;
    bool errors = false;
};
int read_piece(void* context, int32_t, void* buffer, int count) {
    auto* source = static_cast<PieceSource*>(context);
    int size = count;
    if (!source->pieces.empty()) {
        const uint8_t piece = source->pieces[source->next_piece++ % source->pieces.size()];
        if (piece == 0 && source->errors) {
            errno = ECONNRESET;
            return -1;
        }
        if (piece != 0 && piece < size) size = piece;
    }
    const size_t left = source->stream.size() - source->position;
    if (static_cast<size_t>(size) > left) size = static_cast<int>(left);
    std::memcpy(buffer, source->stream.data() + source->position, size);
    source->position += size;
    return size;
}

// What one call may take from the stream at `start`: eight bytes for a
// refused header, otherwise the frame, or what is left of it at the end.
size_t frame_use(const std::string& stream, size_t start) {
    const size_t left = stream.size() - start;
    if (left < net_header_size) return left;
    const auto* header = reinterpret_cast<const unsigned char*>(stream.data() + start);
    if (!net_header_has_magic(header) || net_header_length(header) > net_max_payload) return net_header_size;
    return std::min<size_t>(left, net_header_size + net_header_length(header));
}

// Every receive until one fails at the end of the stream or without reading.
std::vector<Received> receive_in_pieces(PieceSource& pieces) {
    std::vector<Received> received;
    for (;;) {
        const size_t before = pieces.position;
        unsigned char payload[net_max_payload];
        FrameFailure failure;
        const int length = net_receive_frame(7, payload, read_piece, &pieces, &failure);  // any number: it is only reported
        const size_t used = pieces.position - before;
        // Exactly one frame's bytes; less only when a read failed.
        const size_t allowed = frame_use(pieces.stream, before);
        require(pieces.errors ? used <= allowed : used == allowed);
        if (length >= 0) {
            require(length <= int(net_max_payload) && used == net_header_size + size_t(length));
            received.push_back({true, std::string(reinterpret_cast<char*>(payload), length)});
        } else {
            received.push_back({false, ""});
            // the end of the stream, or a source that only fails
            if (pieces.position == pieces.stream.size() || used == 0) return received;
        }
    }
}

lua_State* script_state() {
    static lua_State* L = [] {
        lua_State* state = luaL_newstate();
        lua_gil_enter();
        register_functions(state, frame_functions);
        return state;
    }();
    return L;
}

int unread_bytes(int socket) {
    int count = 0;
    ioctl(socket, FIONREAD, &count);
    return count;
}

// What a script calling net_Recv again and again gets from the whole stream.
std::vector<Received> receive_with_net_Recv(const std::string& stream) {
    int ends[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    socket_table::adopt(ends[0]);
    require(write(ends[1], stream.data(), stream.size()) == ssize_t(stream.size()));
    shutdown(ends[1], SHUT_WR);
    lua_State* L = script_state();
    std::vector<Received> received;
    for (;;) {
        lua_getglobal(L, "net_Recv");
        lua_pushnumber(L, ends[0]);
        require(lua_pcall(L, 1, 1, 0) == 0);
        size_t length = 0;
        const char* payload = lua_tolstring(L, -1, &length);
        received.push_back({payload != nullptr, payload ? std::string(payload, length) : ""});
        lua_pop(L, 1);
        if (!payload && unread_bytes(ends[0]) == 0) break;
    }
    net_close_socket(ends[0]);
    close(ends[1]);
    return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    PieceSource pieces;
    pieces.pieces.resize(provider.ConsumeIntegralInRange<size_t>(0, 16));
    for (auto& piece : pieces.pieces) piece = provider.ConsumeIntegral<uint8_t>();
    pieces.errors = provider.ConsumeBool();
    // A socket buffer takes the whole stream, so writing it never blocks.
    pieces.stream = provider.ConsumeBytesAsString(64 * 1024);
    const std::vector<Received> in_pieces = receive_in_pieces(pieces);
    if (!pieces.errors) require(in_pieces == receive_with_net_Recv(pieces.stream));
    return 0;
}
