/*
 * Sleeps and wakes through the raw futex system call and drops its result, so callers must read
 * the word again.
 */
#include "platform/sync/portable/address_wait.h"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

int* futex_word(std::atomic<int>& word) { return reinterpret_cast<int*>(&word); }

}  // namespace

void address_wait(std::atomic<int>& word, int expected) {
    // The kernel compares the word with `expected` before sleeping, so a change made just
    // beforehand is not missed.
    syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void address_wake_one(std::atomic<int>& word) {
    syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void address_wake_all(std::atomic<int>& word) {
    syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform
