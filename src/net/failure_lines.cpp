/*
 * Limits failure output with one time window per caller address, all kept in a map under one
 * mutex. A report prints its line or raises the window's count, and that count is printed when the
 * window is replaced, pruned or flushed.
 */
#include "net/failure_lines.h"

#include <cstdio>

#include "net/address_filter.h"

namespace {

// Windows are looked over for ended ones once this many addresses have one.
constexpr size_t windows_before_pruning = 4096;

}  // namespace

void FailureLines::report(const platform::Ipv4Endpoint& caller, int32_t socket, const std::string& reason,
                          Clock::time_point now) {
    platform::MutexLock guard(mutex_);
    // Pruning comes before the lookup below, since it could erase the very entry that `current`
    // refers to. Windows still running survive it.
    if (windows_.size() >= windows_before_pruning) end_windows(now - window);
    Window& current = windows_[caller.address];
    if (now - current.start >= window) {
        print_count(caller.address, current, now);
        current = Window{now};
    }
    // Eight failures in one window give five full lines and a count of 3.
    if (current.printed == lines_per_window) {
        ++current.counted;
        return;
    }
    ++current.printed;
    std::fprintf(stderr, "%s from %x:%d (socket %d): %s\n", what_, net_address_as_printed(caller.address),
                 caller.port, socket, reason.c_str());
}

void FailureLines::flush() {
    platform::MutexLock guard(mutex_);
    // Every start lies before this maximum, so running windows end too.
    end_windows(Clock::time_point::max());
}

void FailureLines::print_count(uint32_t address, const Window& ended, Clock::time_point now) const {
    if (ended.counted == 0) return;
    // Measured up to now, not to the window's end: a start at 10 s reported at 72.9 s prints 62.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - ended.start).count();
    std::fprintf(stderr, "%s %ld more times from %x in %lld s\n", what_, ended.counted,
                 net_address_as_printed(address), static_cast<long long>(seconds));
}

// Prints the counts of the windows that started before `started_before`,
// and forgets them.
void FailureLines::end_windows(Clock::time_point started_before) {
    const auto now = Clock::now();
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->second.start >= started_before) {
            ++it;
            continue;
        }
        print_count(it->first, it->second, now);
        it = windows_.erase(it);
    }
}
