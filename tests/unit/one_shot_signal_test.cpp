/*
 * Checks that an installed handler runs for the first arrival of a signal and that a repeat of the
 * same signal ends the process. Cases that install the handler run in a death-test child, so
 * neither the handler nor a fatal signal touches the test runner. Inside the child, differing
 * _exit codes tell which step failed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/signal/one_shot_signal.h"

namespace {

// Atomic because the handler may run on a thread other than the one that polls these.
std::atomic<int> handled_number{0};
std::atomic<bool> handled_on_raising_thread{false};
std::thread::id raising_thread;

void record(int number) {
    handled_on_raising_thread = std::this_thread::get_id() == raising_thread;
    handled_number = number;
}

// Installs `record` for SIGINT, SIGTERM and SIGABRT, as start-up does.
void install() {
    raising_thread = std::this_thread::get_id();
    platform::install_one_shot_handler({2, 15, 22}, record);
}

class OneShotSignal : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// Each number has its own single use: 15 still reaches the handler after 2 was spent, and only the
// second 2 kills.
TEST_F(OneShotSignal, RaiseRunsTheHandlerOnTheCallerThenTheSecondEndsTheProcess) {
    EXPECT_EXIT({
        install();
        platform::raise_signal(2);
        if (handled_number != 2 || !handled_on_raising_thread) _exit(3);
        handled_number = 0;
        platform::raise_signal(15);
        if (handled_number != 15) _exit(4);
        platform::raise_signal(2);
        _exit(5);
    }, ::testing::KilledBySignal(SIGINT), "");
}

// Delivery is asynchronous here, so the child polls for up to 5 seconds (500 waits of 10 ms)
// before judging the result.
TEST_F(OneShotSignal, SignalsFromOutsideRunTheHandlerOnAThreadOfOurOwn) {
    EXPECT_EXIT({
        install();
        kill(getpid(), SIGTERM);
        for (int i = 0; i < 500 && handled_number == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (handled_number != 15 || handled_on_raising_thread) _exit(3);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        _exit(4);
    }, ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(OneShotSignal, NumbersThatAreNotSignalsAreRefused) {
    for (const int number : {0, 1, 3, 9, 16, 23, -2}) EXPECT_FALSE(platform::raise_signal(number)) << number;
}

TEST_F(OneShotSignal, SignalsWithoutAHandlerTakeTheirDefaultAction) {
    EXPECT_EXIT({
        install();
        platform::raise_signal(4);
        _exit(3);
    }, ::testing::KilledBySignal(SIGILL), "");
}
