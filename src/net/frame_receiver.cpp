/*
 * Reads a frame in two steps, header then payload, through the caller's read function. The payload
 * is requested only after the magic and length pass their checks. After a failure the source may
 * stand in the middle of a frame.
 */
#include "net/frame_receiver.h"

#include <cerrno>

namespace {

// Reads exactly `count` bytes; false, with the failed read in *failure, when a read fails.
bool receive_exactly(int32_t socket, unsigned char* buffer, uint32_t count, ByteReader read, void* context,
                     FrameFailure* failure) {
    // One read may bring less than asked: 3 bytes of an 8-byte header leave 5 for the next. A
    // count of 0 succeeds without reading, which is how an empty payload passes.
    uint32_t received = 0;
    while (received < count) {
        const int result = read(context, socket, buffer + received, static_cast<int>(count - received));
        if (result <= 0) {
            failure->kind = FrameFailure::read_failed;
            failure->read_result = result;
            failure->read_errno = result < 0 ? errno : 0;   // an end of stream sets none
            return false;
        }
        received += static_cast<uint32_t>(result);
    }
    return true;
}

}  // namespace

int net_receive_frame(int32_t socket, unsigned char* payload, ByteReader read, void* context,
                      FrameFailure* failure) {
    // The header is received straight into *failure, so it must be a valid pointer even when the
    // frame succeeds.
    unsigned char* header = failure->header;
    if (!receive_exactly(socket, header, net_header_size, read, context, failure)) return -1;
    if (!net_header_has_magic(header)) {
        failure->kind = FrameFailure::bad_header;
        return -1;
    }
    const uint32_t length = net_header_length(header);
    // This bound protects the payload buffer: 256 is accepted, 257 is not.
    if (length > net_max_payload) {
        failure->kind = FrameFailure::too_long;
        return -1;
    }
    if (!receive_exactly(socket, payload, length, read, context, failure)) return -1;
    return static_cast<int>(length);
}
