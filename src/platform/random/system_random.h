#pragma once
// The operating system's cryptographic random source.
#include <cstddef>

namespace platform {

// Fills `buffer` with `length` unpredictable bytes. Returns 0, or the
// system's error number when the source fails.
int system_random_bytes(unsigned char* buffer, size_t length);

}  // namespace platform
