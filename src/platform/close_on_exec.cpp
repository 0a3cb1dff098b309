/*
 * Adds FD_CLOEXEC to a descriptor's flags, keeping the others; a failing fcntl goes unreported.
 */
#include "platform/close_on_exec.h"

#include <fcntl.h>

namespace platform {

void set_close_on_exec(int descriptor) {
    if (descriptor < 0) return;
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0) fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace platform
