#pragma once
// Receiving one net frame the way net_Recv does, from any byte source that
// reads like recv: never more than the frame still needs, so the next frame
// stays in the source and nothing is buffered between calls.
#include <cstdint>

#include "net/frame.h"

// recv-like: bytes read (at most `count`), 0 at the end, negative on error.
// `context` is the caller's, passed through by net_receive_frame.
using ByteReader = int (*)(void* context, int32_t socket, void* buffer, int count);

// Why a frame was not received; the receiver prints nothing, its caller
// reports what it needs to.
struct FrameFailure {
    enum Kind { read_failed, bad_header, too_long } kind;
    int read_result;                        // read_failed: what the read returned,
    int read_errno;                         // and errno then
    unsigned char header[net_header_size];  // bad_header, too_long: the header as received
};

// Receives one frame into `payload`, which has room for net_max_payload bytes.
// Returns the payload length, or -1 with *failure saying why.
int net_receive_frame(int32_t socket, unsigned char* payload, ByteReader read, void* context,
                      FrameFailure* failure);
