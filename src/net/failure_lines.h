#pragma once
// Failure lines per caller address, bounded: the first few failures of an
// address within a window are printed in full; the rest are counted, and the
// count is printed as one line when that address next fails after the
// window, or at flush. A caller that fails on purpose, over and over, cannot
// fill the log.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/socket/tcp_socket.h"
#include "platform/sync/mutex.h"

class FailureLines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int lines_per_window = 5;
    static constexpr std::chrono::seconds window{5};

    // `what` names the failure in its lines ("TLS handshake failed").
    explicit FailureLines(const char* what) : what_(what) {}
    // Prints "<what> from ADDRESS:PORT (socket N): REASON", or counts it.
    void report(const platform::Ipv4Endpoint& caller, int32_t socket, const std::string& reason,
                Clock::time_point now = Clock::now());
    // Prints every count still owed.
    void flush();

private:
    struct Window {
        Clock::time_point start;
        int printed = 0;
        long counted = 0;  // failures not printed in full
    };
    void print_count(uint32_t address, const Window& ended, Clock::time_point now) const;
    void end_windows(Clock::time_point started_before) VOK_REQUIRES(mutex_);

    const char* const what_;
    platform::Mutex mutex_;
    std::unordered_map<uint32_t, Window> windows_ VOK_GUARDED_BY(mutex_);
};
