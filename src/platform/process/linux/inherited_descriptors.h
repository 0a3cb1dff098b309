#pragma once

namespace platform {

// Closes every descriptor above the standard streams, whoever opened it and
// whether or not it is close-on-exec: for a freshly forked child about to
// start another program, where only async-signal-safe calls are made.
void close_inherited_descriptors();

}  // namespace platform
