#pragma once
// The hub benchmark's load generator: simulated workers of the main job, all
// driven by one epoll loop (hub_load_loop.cpp); hub_load.cpp reads the
// options and prints the figures.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "hub_wire.h"

struct LoadOptions {
    int port = 0;
    int workers = 10000;
    double unit_seconds = 5;     // the simulated computation of one unit (a timer)
    double seconds = 30;         // after this no worker starts a request
    double ramp_seconds = -1;    // worker starts spread over this; default one unit
    double request_seconds = 10; // a request unanswered this long counts as an error
    double retry_seconds = 1;    // the pause after an error
    bool persistent = false;     // as workers did before: one conversation for all requests, a plain GET
    bool chained = true;         // a RESULT and the next GET in one write, on one conversation
    bool half_close = true;      // after its requests a worker shuts down its sending side
};

struct Tally {
    std::vector<float> get_ms;  // each GET: from the connect (or send) to the answer, or to giving up
    long work = 0, waits = 0, dones = 0;
    long accepted = 0, rejected = 0;
    long accepted_in_window = 0;  // OKs after the start-up, for units per second
    double window_seconds = 0;
    long units_counted = 0;       // distinct units answered OK
    uint64_t primes = 0;          // their counts: the hub's total, unless answers were lost
    long units_unsure = 0;        // units not answered OK whose RESULT got no answer: the
    uint64_t primes_unsure = 0;   // hub may have counted them
    long refused = 0, lost = 0, timeouts = 0, bad_answers = 0;
    int never_served = 0;        // workers given no unit within the run's time
};

// Runs the workers; calls `each_second` once a second while they run.
Tally run_load(const LoadOptions& options, const PrimeTable& primes, const std::function<void()>& each_second);
