/*
 * Moves the calling thread to SCHED_BATCH, a policy that accepts only static priority 0.
 */
#include "platform/thread/batch_scheduling.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

void schedule_as_batch_thread() {
    const sched_param normal_priority{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal_priority);
}

}  // namespace platform
