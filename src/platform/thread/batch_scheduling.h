#pragma once
// Asks the scheduler to treat the calling thread as a batch thread: when it
// wakes (for instance because data reached its socket) it does not preempt the
// running thread, which may be holding the interpreter lock. Does nothing where
// the policy is not available.
namespace platform {

void schedule_as_batch_thread();

}  // namespace platform
