#pragma once
// Sleeping on a word until another thread changes it and wakes the sleeper:
// a futex on Linux, WaitOnAddress on Windows.
#include <atomic>

namespace platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "a word to sleep on is a plain int");

// Sleeps while `word` holds `expected`; may also return for no reason.
void address_wait(std::atomic<int>& word, int expected);

// Wakes one thread sleeping on `word` (address_wake_all: every one). A
// wake-up at an address nobody sleeps on does nothing, so it may be sent
// after the sleeper is gone; every sleeper checks its own word again after
// waking.
void address_wake_one(std::atomic<int>& word);
void address_wake_all(std::atomic<int>& word);

}  // namespace platform
