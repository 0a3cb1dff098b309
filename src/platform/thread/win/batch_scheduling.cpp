#include "platform/thread/batch_scheduling.h"

namespace platform {

// Windows has no batch policy; its threads keep the normal priority.
void schedule_as_batch_thread() {}

}  // namespace platform
