#pragma once
// The signal numbers scripts see and net_signal prints.

constexpr int signal_SIGINT = 2;
constexpr int signal_SIGTERM = 15;
constexpr int signal_SIGABRT = 22;
