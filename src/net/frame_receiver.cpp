#include "net/frame_receiver.h"

#include <cerrno>
#include <cstdio>

#include "net/frame.h"

namespace {

// Reads exactly `count` bytes; on a failed read prints the receive error and
// returns false.
bool receive_exactly(int32_t socket, unsigned char* buffer, uint32_t count, net_byte_reader read) {
    uint32_t received = 0;
    while (received < count) {
        const int result = read(socket, buffer + received, static_cast<int>(count - received));
        if (result <= 0) {
            std::fprintf(stderr, "recv error res=%d, errno=%d\n", result, errno);
            return false;
        }
        received += static_cast<uint32_t>(result);
    }
    return true;
}

// A peer's byte as the operator's console may show it: printable ASCII as
// it is, any other byte (a terminal control sequence, say) as '?'.
char printable(unsigned char byte) { return byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?'; }

}  // namespace

int net_receive_frame(int32_t socket, unsigned char* payload, net_byte_reader read) {
    unsigned char header[net_header_size];
    if (!receive_exactly(socket, header, net_header_size, read)) return -1;
    if (!net_header_has_magic(header)) {
        std::fprintf(stderr, "net_Recv : bad header '%c%c%c%c'\n", printable(header[0]), printable(header[1]),
                     printable(header[2]), printable(header[3]));
        return -1;
    }
    const uint32_t length = net_header_length(header);
    if (length > net_max_payload) {
        std::fprintf(stderr,
                     "net_Recv : received a too long message (len = %d, socket = %d), probably\n"
                     " someone is trying to hack onto your computer. No worries, the connection\n"
                     " will be closed shortly with no harm done.\n",
                     static_cast<int32_t>(length), socket);
        return -1;
    }
    if (!receive_exactly(socket, payload, length, read)) return -1;
    return static_cast<int>(length);
}
