#pragma once
// Keeping descriptors that a library opened out of the programs we start.

namespace platform {

// Marks the descriptor close-on-exec; a negative descriptor is ignored.
void set_close_on_exec(int descriptor);

}  // namespace platform
