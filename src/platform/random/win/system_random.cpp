#include "platform/random/system_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace platform {

int system_random_bytes(unsigned char* buffer, size_t length) {
    if (length > ULONG_MAX) return ERROR_INVALID_PARAMETER;
    const NTSTATUS status = BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return BCRYPT_SUCCESS(status) ? 0 : static_cast<int>(status);
}

}  // namespace platform
