/*
 * Passes each call straight to Windows' own waiting on addresses.
 */
#include "platform/sync/portable/address_wait.h"

#include <windows.h>

namespace platform {

void address_wait(std::atomic<int>& word, int expected) {
    // The comparison value is read through a pointer, hence `&expected`.
    WaitOnAddress(&word, &expected, sizeof expected, INFINITE);
}

void address_wake_one(std::atomic<int>& word) { WakeByAddressSingle(&word); }

void address_wake_all(std::atomic<int>& word) { WakeByAddressAll(&word); }

}  // namespace platform
