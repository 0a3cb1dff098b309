#pragma once
// Receiving one net frame the way net_Recv does, from any byte source that
// reads like recv: never more than the frame still needs, so the next frame
// stays in the source and nothing is buffered between calls.
#include <cstdint>

// recv-like: bytes read (at most `count`), 0 at the end, negative on error.
using net_byte_reader = int (*)(int32_t socket, void* buffer, int count);

// Receives one frame into `payload`, which has room for net_max_payload bytes.
// Returns the payload length, or -1 after printing why (bad header, too long,
// receive error).
int net_receive_frame(int32_t socket, unsigned char* payload, net_byte_reader read);
