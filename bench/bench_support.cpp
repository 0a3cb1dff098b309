// What the network benchmarks share (bench_support.h).
#include "bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Builds frames, opens and drops loopback TCP connections, starts and kills child processes, picks
// ports and reduces samples to a median. A number from free_port can be given to a child through
// spawn and then to connect_to, whose retries cover the time the child needs before it listens.
// When no connection comes or a child cannot be started, the whole process exits, so callers get
// no error value to test.
extern char** environ;

// The header is the three letters with the literal's ending zero byte, then the low 32 bits of the
// size, lowest byte first: a size of 300 gives 44, 1, 0, 0.
std::vector<unsigned char> make_frame(size_t size) {
    std::vector<unsigned char> frame(8 + size, 'p');
    std::memcpy(frame.data(), "VOK", 4);
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    return frame;
}

int connect_to(int port) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Each attempt takes a new socket, as one whose connect failed cannot be relied on for
        // another try. The pauses add up to about 5 seconds.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "cannot connect to port %d\n", port);
    std::exit(1);
}

void close_at_once(int fd) {
    // Lingering switched on with a time of zero makes close reset the connection and drop unsent
    // data.
    const linger off{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    close(fd);
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which outlive the call, and the list must end in
    // a null pointer.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    // Reaps the child, which would otherwise stay behind as a zombie.
    waitpid(pid, nullptr, 0);
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks an unused one, which getsockname then reads
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

double median(std::vector<double> values) {
    // Sorts its own copy. An even number of values gives the upper of the middle two, so 1, 2, 3,
    // 4 gives 3; there must be at least one value.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
