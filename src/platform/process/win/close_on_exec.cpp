#include "platform/process/close_on_exec.h"

#include <windows.h>

namespace platform {

// On Windows the descriptors passed here are sockets, which are handles:
// programs we start inherit none that is not marked inheritable.
void set_close_on_exec(int descriptor) {
    if (descriptor < 0) return;
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor)), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace platform
