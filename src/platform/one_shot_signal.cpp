/*
 * Runs a handler at most once per signal, then lets the signal's default action happen.
 * Installation arms the chosen signals, blocks them and starts a detached thread that collects
 * them with sigwait. That thread and raise_signal share one delivery path, so a signal from
 * outside and one raised by the program use up the same single shot. The mask from before
 * installation is kept for programs started later.
 */
#include "platform/one_shot_signal.h"

#include <pthread.h>

#include <atomic>

namespace platform {
namespace {

struct SignalNumber {
    int number;        // as scripts see it
    int linux_signal;
};

// SIGBREAK (21), Ctrl+Break on the original platform, is SIGQUIT (Ctrl+\) here.
constexpr SignalNumber signal_numbers[] = {
    {2, SIGINT}, {4, SIGILL}, {8, SIGFPE}, {11, SIGSEGV}, {15, SIGTERM}, {21, SIGQUIT}, {22, SIGABRT},
};

std::atomic<one_shot_handler> installed_handler{nullptr};
// Indexed by the Linux signal, not by the scripts' number: 21 arms the SIGQUIT entry.
std::atomic<bool> armed[NSIG];
sigset_t installed_set;
sigset_t original_mask;
bool original_mask_saved = false;

int linux_signal_of(int number) {
    for (const SignalNumber& entry : signal_numbers)
        if (entry.number == number) return entry.linux_signal;
    // 0 is no Linux signal, so it can stand for a number outside the table.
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
    // Restored first, or a handler or an ignore setting made elsewhere would take the signal
    // instead.
    signal(linux_signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, linux_signal);
    raise(linux_signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// The exchange tests and disarms in one step, so of two threads delivering the same signal at once
// only one calls the handler. The handler runs as ordinary code on the delivering thread, not
// inside an asynchronous signal handler.
void deliver(int linux_signal) {
    if (armed[linux_signal].exchange(false)) installed_handler.load()(number_of(linux_signal));
    else take_default_action(linux_signal);
}

void* receive_signals(void*) {
    for (;;) {
        int linux_signal = 0;
        if (sigwait(&installed_set, &linux_signal) == 0) deliver(linux_signal);
    }
    return nullptr;
}

}  // namespace

void install_one_shot_handler(std::initializer_list<int> numbers, one_shot_handler handler) {
    // Stored before any signal is armed, because deliver calls the handler as soon as it finds an
    // armed entry.
    installed_handler = handler;
    sigemptyset(&installed_set);
    for (int number : numbers) {
        const int linux_signal = linux_signal_of(number);
        if (!linux_signal) continue;
        sigaddset(&installed_set, linux_signal);
        armed[linux_signal] = true;
    }
    // Must come before the thread is created: the receiver inherits this mask, and sigwait needs
    // its signals blocked. Threads already running keep their own masks, so install before
    // starting others.
    pthread_sigmask(SIG_BLOCK, &installed_set, &original_mask);
    original_mask_saved = true;
    pthread_t receiver;
    if (pthread_create(&receiver, nullptr, receive_signals, nullptr) == 0) pthread_detach(receiver);
}

bool raise_signal(int number) {
    const int linux_signal = linux_signal_of(number);
    if (!linux_signal) return false;
    deliver(linux_signal);
    return true;
}

// A started program inherits its signal mask, and with the blocked set it would not react to
// signals such as SIGTERM. Before installation the calling thread's current mask is returned; the
// null set makes that call a pure query.
sigset_t program_signal_mask() {
    sigset_t mask;
    if (original_mask_saved) mask = original_mask;
    else pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

}  // namespace platform
