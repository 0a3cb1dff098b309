#pragma once
#include <signal.h>

namespace platform {

// The signal mask that programs started from here run with: the one the
// process had before install_one_shot_handler blocked its signals.
sigset_t program_signal_mask();

}  // namespace platform
