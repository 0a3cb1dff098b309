#pragma once
// Keeping the process's descriptors out of the programs it starts.

namespace platform {

// Marks the descriptor close-on-exec; a negative descriptor is ignored.
void set_close_on_exec(int descriptor);

// Closes every descriptor above the standard streams, whoever opened it and
// whether or not it is close-on-exec: for a freshly forked child about to
// start another program, where only async-signal-safe calls are made.
void close_inherited_descriptors();

}  // namespace platform
