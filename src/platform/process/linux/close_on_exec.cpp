#include "platform/process/close_on_exec.h"
#include "platform/process/linux/inherited_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

void set_close_on_exec(int descriptor) {
    if (descriptor < 0) return;
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0) fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

void close_inherited_descriptors() {
    constexpr int first = 3;
    if (close_range(first, ~0U, 0) == 0) return;
    // Kernels before 5.9 lack close_range: close one by one up to the limit.
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long descriptor = first; descriptor < limit; ++descriptor) close(static_cast<int>(descriptor));
}

}  // namespace platform
