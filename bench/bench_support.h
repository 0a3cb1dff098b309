#pragma once
// What the network benchmarks share: frames, loopback connections, servers
// as child processes, medians.
#include <sys/types.h>

#include <string>
#include <vector>

// A frame with a payload of `size` bytes of 'p'.
std::vector<unsigned char> make_frame(size_t size);
// A TCP_NODELAY connection to the loopback port, retried while the server
// starts; exits the benchmark when none comes.
int connect_to(int port);
// Closes without TIME_WAIT, so churn does not run out of ports.
void close_at_once(int fd);

// Starts args[0] (looked up on PATH) with its output discarded.
pid_t spawn(const std::vector<std::string>& args);
void stop(pid_t pid);
int free_port();
double median(std::vector<double> values);
