#pragma once
// The signal numbers scripts see and net_signal prints: those of the
// original platform, which one_shot_signal maps to this one's signals.

namespace platform {

constexpr int signal_SIGINT = 2;
constexpr int signal_SIGILL = 4;
constexpr int signal_SIGFPE = 8;
constexpr int signal_SIGSEGV = 11;
constexpr int signal_SIGTERM = 15;
constexpr int signal_SIGBREAK = 21;
constexpr int signal_SIGABRT = 22;

}  // namespace platform
