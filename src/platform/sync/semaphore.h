#pragma once
// Counting semaphores with a maximum, reached through validated handles.
#include <cstdint>

namespace platform {

// Returns a fresh handle, or -1 when the counts are refused (maximum below 1,
// initial count below 0 or above the maximum).
intptr_t semaphore_create(int32_t initial, int32_t maximum);
// Each returns false for an unknown or deleted handle. Deleting wakes every
// waiter, whose wait then fails. A signal that would pass the maximum fails
// and leaves the count unchanged.
bool semaphore_delete(intptr_t handle);
bool semaphore_wait(intptr_t handle);
bool semaphore_signal(intptr_t handle);

}  // namespace platform
