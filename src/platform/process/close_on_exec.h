#pragma once
// Keeping the process's descriptors out of the programs it starts.

namespace platform {

// Marks the descriptor close-on-exec; a negative descriptor is ignored.
void set_close_on_exec(int descriptor);

}  // namespace platform
