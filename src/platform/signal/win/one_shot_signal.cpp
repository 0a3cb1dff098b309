// One-shot signals on Windows. The numbers scripts see are the C runtime's
// own. From outside, the console's Ctrl+C and Ctrl+Break arrive as SIGINT and
// SIGBREAK through SetConsoleCtrlHandler, on the thread Windows starts for
// each console event; a signal the program raises runs on the raising thread.
#include "platform/signal/one_shot_signal.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/signal/signal_numbers.h"

namespace platform {
namespace {

constexpr int known_numbers[] = {signal_SIGINT,  signal_SIGILL,   signal_SIGFPE, signal_SIGSEGV,
                                 signal_SIGTERM, signal_SIGBREAK, signal_SIGABRT};
constexpr int largest_number = signal_SIGABRT;

std::atomic<OneShotHandler> installed_handler{nullptr};
std::atomic<bool> armed[largest_number + 1];

bool known(int number) {
    for (int known_number : known_numbers)
        if (known_number == number) return true;
    return false;
}

// Ends the process as the signal's default action does.
void take_default_action(int number) {
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void deliver(int number) {
    if (armed[number].exchange(false)) installed_handler.load()(number);
    else take_default_action(number);
}

// Other console events go on to the next handler (the console's, or Windows'
// own, which ends the process).
BOOL WINAPI receive_console_event(DWORD event) {
    if (event == CTRL_C_EVENT) deliver(signal_SIGINT);
    else if (event == CTRL_BREAK_EVENT && armed[signal_SIGBREAK]) deliver(signal_SIGBREAK);
    else return FALSE;
    return TRUE;
}

}  // namespace

void install_one_shot_handler(std::initializer_list<int> numbers, OneShotHandler handler) {
    installed_handler = handler;
    for (int number : numbers)
        if (known(number)) armed[number] = true;
    SetConsoleCtrlHandler(receive_console_event, TRUE);
}

// No signal reaches a Windows process from outside: nothing to intercept.
void intercept_external_signal(int, ExternalSignalInterceptor) {}

bool raise_signal(int number) {
    if (!known(number)) return false;
    deliver(number);
    return true;
}

}  // namespace platform
