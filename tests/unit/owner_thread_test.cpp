/*
 * Exercises a mailbox that lets many threads hand jobs to one owner thread and wait for each job's
 * result. A caller passes a job and a way to start an owner; the owner waits on a wake descriptor,
 * runs the waiting jobs, and a job releases its caller by calling its finish function. TestOwner
 * supplies that thread and can be told to leave a job unserved. A test has to stop or join the
 * owner's thread before TestOwner is destroyed.
 */
#include "platform/thread/owner_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::OwnerThread;

void wait_readable(int descriptor) {
    // Waits without a time limit and reads nothing from the descriptor.
    pollfd wake{descriptor, POLLIN, 0};
    poll(&wake, 1, -1);
}

void wait_for(const std::atomic<bool>& state) {
    while (!state) std::this_thread::yield();
}

// An owner of the test's own: serves its mailbox until a job says stop; told
// to, it then waits for one more job to be queued before it stops serving, so
// that job is left waiting.
struct TestOwner {
    OwnerThread mailbox;
    std::thread thread;
    std::atomic<int> starts{0};
    std::atomic<std::thread::id> id{};
    std::atomic<bool> stopping{false};
    std::atomic<bool> left_loop{false};
    bool leave_one_waiting = false;

    OwnerThread::Start start() {
        return [this](int wake_descriptor) {
            ++starts;
            // Reset on each start so the same object can serve again after a stop. The previous
            // thread must be joined by then, since assigning over a joinable std::thread
            // terminates the program.
            stopping = left_loop = false;
            thread = std::thread([this, wake_descriptor] { serve(wake_descriptor); });
            return true;
        };
    }

    void serve(int wake_descriptor) {
        // Stored before any job can run, so jobs can compare their own thread with it.
        id = std::this_thread::get_id();
        while (!stopping) {
            wait_readable(wake_descriptor);
            mailbox.run_waiting();
        }
        left_loop = true;
        // Returns once another job is queued; stop_serving then follows without run_waiting, so
        // that job never runs.
        if (leave_one_waiting) wait_readable(wake_descriptor);
        mailbox.stop_serving();
    }

    void stop() {
        // The flag is set by a job on the owner itself, so the loop sees it right after that
        // round. The empty start means an owner must already be serving.
        EXPECT_TRUE(mailbox.run([this](const OwnerThread::Finish& finish) { stopping = true; finish(true); }, {}));
        thread.join();
    }
};

TEST(OwnerThread, JobsFromManyThreadsRunOnTheOneOwnerWithTheirOwnResults) {
    TestOwner owner;
    std::atomic<int> ran{0}, elsewhere{0}, wrong_result{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            for (int i = 0; i < 50; ++i) {
                // Neighbouring callers expect opposite results at the same step (caller 0 starts
                // with true, caller 1 with false), so a result handed to the wrong caller can show
                // up.
                const bool result = (c + i) % 2 == 0;
                const bool returned = owner.mailbox.run(
                    [&, result](const OwnerThread::Finish& finish) {
                        if (std::this_thread::get_id() != owner.id) ++elsewhere;
                        ++ran;
                        finish(result);
                    },
                    owner.start());
                if (returned != result) ++wrong_result;
            }
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(ran, 200);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(wrong_result, 0);
    // All 200 calls offered a start function, yet only one may be used while an owner is serving.
    EXPECT_EQ(owner.starts, 1);
    owner.stop();
}

TEST(OwnerThread, CallerWaitsUntilALaterJobCallsItsFinish) {
    TestOwner owner;
    OwnerThread::Finish left_open;  // owner thread only
    std::atomic<bool> first_ran{false}, first_returned{false};
    std::thread first([&] {
        // Returns without calling finish, so the first caller stays blocked in run although its
        // job is over.
        const OwnerThread::Job keep_finish = [&](const OwnerThread::Finish& finish) {
            left_open = finish;
            first_ran = true;
        };
        EXPECT_TRUE(owner.mailbox.run(keep_finish, owner.start()));
        first_returned = true;
    });
    // The second job calls left_open, so the first must have stored it by then.
    wait_for(first_ran);
    bool returned_early = true;
    EXPECT_TRUE(owner.mailbox.run(
        [&](const OwnerThread::Finish& finish) {
            // Read before left_open is called: true here would mean that the first caller had
            // returned without being released. Starting the variable as true also makes the test
            // fail if this job never runs.
            returned_early = first_returned;
            left_open(true);
            finish(true);
        },
        {}));
    first.join();
    EXPECT_FALSE(returned_early);
    owner.stop();
}

TEST(OwnerThread, WithoutAnOwnerNoJobRuns) {
    TestOwner owner;
    bool ran = false;
    const OwnerThread::Job job = [&ran](const OwnerThread::Finish& finish) { ran = true; finish(true); };
    EXPECT_FALSE(owner.mailbox.run(job, {}));                          // none may start
    EXPECT_FALSE(owner.mailbox.run(job, [](int) { return false; }));  // none could start
    EXPECT_FALSE(owner.mailbox.serving());
    EXPECT_FALSE(ran);
    // The earlier refusals leave the mailbox usable: the same job runs once an owner can start.
    EXPECT_TRUE(owner.mailbox.run(job, owner.start()));
    EXPECT_TRUE(ran);
    owner.stop();
}

TEST(OwnerThread, AJobWaitingWhenTheOwnerStopsFailsAndTheNextRunStartsAnother) {
    TestOwner owner;
    owner.leave_one_waiting = true;
    // Sets the flag directly, not through stop(), whose join would hang while the owner waits for
    // one more job.
    EXPECT_TRUE(owner.mailbox.run([&](const OwnerThread::Finish& finish) { owner.stopping = true; finish(true); },
                                  owner.start()));
    // Queued any earlier, the next job could still be picked up by the owner's loop and run.
    wait_for(owner.left_loop);
    bool late_ran = false;
    EXPECT_FALSE(owner.mailbox.run([&](const OwnerThread::Finish& finish) { late_ran = true; finish(true); }, {}));
    owner.thread.join();
    EXPECT_FALSE(late_ran);
    EXPECT_FALSE(owner.mailbox.serving());
    // Left true, the final stop() would hang: the owner would wait for a further job that nobody
    // queues.
    owner.leave_one_waiting = false;
    EXPECT_TRUE(owner.mailbox.run([](const OwnerThread::Finish& finish) { finish(true); }, owner.start()));
    EXPECT_EQ(owner.starts, 2);
    owner.stop();
}

}  // namespace
