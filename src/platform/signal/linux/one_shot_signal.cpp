#include "platform/signal/one_shot_signal.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "platform/signal/linux/program_signal_mask.h"
#include "platform/signal/signal_numbers.h"
#include "platform/thread/detached_thread.h"

namespace platform {
namespace {

struct SignalNumber {
    int number;        // as scripts see it
    int linux_signal;
};

// SIGBREAK, Ctrl+Break on the original platform, is SIGQUIT (Ctrl+\) here.
constexpr SignalNumber signal_numbers[] = {
    {signal_SIGINT, SIGINT},   {signal_SIGILL, SIGILL},     {signal_SIGFPE, SIGFPE},
    {signal_SIGSEGV, SIGSEGV}, {signal_SIGTERM, SIGTERM},   {signal_SIGBREAK, SIGQUIT},
    {signal_SIGABRT, SIGABRT},
};

std::atomic<OneShotHandler> installed_handler{nullptr};
std::atomic<bool> armed[NSIG];
std::atomic<ExternalSignalInterceptor> interceptors[NSIG];
sigset_t received_set;  // what the receiving thread waits for; empty when zero-filled
sigset_t original_mask;
bool original_mask_saved = false;

// Blocks the signals in the calling thread, keeping the mask from before the first block.
void block(const sigset_t& signals) {
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    if (original_mask_saved) return;
    original_mask = previous;
    original_mask_saved = true;
}

void add_received_signal(int linux_signal) {
    sigaddset(&received_set, linux_signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, linux_signal);
    block(only);
}

int linux_signal_of(int number) {
    for (const SignalNumber& entry : signal_numbers)
        if (entry.number == number) return entry.linux_signal;
    return 0;
}

int number_of(int linux_signal) {
    for (const SignalNumber& entry : signal_numbers)
        if (entry.linux_signal == linux_signal) return entry.number;
    return 0;
}

// Ends the process as the signal's default action does: the signal is made
// pending while blocked and taken the moment this thread unblocks it.
void take_default_action(int linux_signal) {
    signal(linux_signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, linux_signal);
    raise(linux_signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

void deliver(int linux_signal) {
    if (armed[linux_signal].exchange(false)) installed_handler.load()(number_of(linux_signal));
    else take_default_action(linux_signal);
}

void receive_signals(void*) {
    for (;;) {
        int linux_signal = 0;
        if (sigwait(&received_set, &linux_signal) != 0) continue;
        const ExternalSignalInterceptor interceptor = interceptors[linux_signal];
        if (!interceptor || !interceptor(linux_signal)) deliver(linux_signal);
    }
}

}  // namespace

void install_one_shot_handler(std::initializer_list<int> numbers, OneShotHandler handler) {
    installed_handler = handler;
    for (int number : numbers) {
        const int linux_signal = linux_signal_of(number);
        if (!linux_signal) continue;
        add_received_signal(linux_signal);
        armed[linux_signal] = true;
    }
    start_detached_thread(receive_signals, nullptr);
}

void intercept_external_signal(int linux_signal, ExternalSignalInterceptor interceptor) {
    interceptors[linux_signal] = interceptor;
    add_received_signal(linux_signal);
}

bool raise_signal(int number) {
    const int linux_signal = linux_signal_of(number);
    if (!linux_signal) return false;
    deliver(linux_signal);
    return true;
}

sigset_t program_signal_mask() {
    sigset_t mask;
    if (original_mask_saved) mask = original_mask;
    else pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

}  // namespace platform
