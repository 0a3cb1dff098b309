#pragma once
// Signals with one-shot handlers, named by the numbers scripts see
// (signal_numbers.h). A handler never runs in signal
// context: signals from outside arrive on a thread of our own, and a signal
// the program raises itself runs the handler on the raising thread. After its
// first delivery a signal is back at its default action, which for all of
// these ends the process.
#include <initializer_list>

namespace platform {

using OneShotHandler = void (*)(int number);

// Blocks the signals in the calling thread, which every thread started later
// inherits, and starts the receiving thread. Call once, before other threads start.
void install_one_shot_handler(std::initializer_list<int> numbers, OneShotHandler handler);

// Lets `interceptor` see a signal from outside before anything else: it runs
// on the receiving thread, and returning true means it has dealt with the
// signal. Blocks the signal in the calling thread; like the installation, call
// it before other threads start. A signal the program raises itself is not
// intercepted.
// `signal` is the platform's own number (SIGTERM from <csignal>). Where no
// signal comes from outside (Windows), nothing is intercepted.
using ExternalSignalInterceptor = bool (*)(int signal);
void intercept_external_signal(int signal, ExternalSignalInterceptor interceptor);

// Delivers a signal to the calling thread as the C library's raise would.
// Returns false, doing nothing, for a number that is not one of the signals.
bool raise_signal(int number);

}  // namespace platform
