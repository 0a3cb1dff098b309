#include "platform/random/system_random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

int system_random_bytes(unsigned char* buffer, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = getrandom(buffer + filled, length - filled, 0);
        if (got < 0 && errno != EINTR) return errno;
        if (got > 0) filled += static_cast<size_t>(got);
    }
    return 0;
}

}  // namespace platform
