// Measures vokserver against a plain thread-per-connection frame echo server
// in the same run: ping-pong with one client, sixteen clients at once, and
// connection churn. Usage: net_bench VOKSERVER [SCRIPT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double seconds_per_workload = 1.0;
constexpr int rounds = 3;  // alternating between the servers; medians are reported
constexpr size_t payload_size = 100;
constexpr int parallel_clients = 16;

bool read_exactly(int fd, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = recv(fd, static_cast<char*>(buffer) + done, count - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void* bytes, size_t count) {
    return send(fd, bytes, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
}

std::vector<unsigned char> make_frame(size_t size) {
    std::vector<unsigned char> frame(8 + size, 'p');
    std::memcpy(frame.data(), "VOK", 4);
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    return frame;
}

// ---- the baseline server: a thread per connection, no Lua -------------------

void echo_frames(int fd) {
    unsigned char frame[8 + 256];
    while (read_exactly(fd, frame, 8)) {
        const uint32_t length = frame[4] | frame[5] << 8 | frame[6] << 16 | uint32_t(frame[7]) << 24;
        if (std::memcmp(frame, "VOK", 4) != 0 || length > 256) break;
        if (!read_exactly(fd, frame + 8, length) || !write_all(fd, frame, 8 + length)) break;
    }
    close(fd);
}

[[noreturn]] void run_baseline_server(int port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
        std::perror("baseline server");
        std::exit(1);
    }
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) std::thread(echo_frames, fd).detach();
    }
}

// ---- clients ----------------------------------------------------------------

int connect_to(int port) {
    for (int attempt = 0; attempt < 500; ++attempt) {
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

bool round_trip(int fd, const std::vector<unsigned char>& frame) {
    std::vector<unsigned char> reply(frame.size());
    return write_all(fd, frame.data(), frame.size()) && read_exactly(fd, reply.data(), reply.size()) &&
           reply == frame;
}

// Closes without TIME_WAIT, so churn does not run out of ports.
void close_at_once(int fd) {
    const linger off{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    close(fd);
}

// Round trips per second over all clients, each on its own connection.
double ping_pong(int port, int clients) {
    const auto frame = make_frame(payload_size);
    std::vector<int> fds;
    // One trip each before the next connect, so the listen queue (length 1)
    // never overflows into a retransmitted SYN.
    for (int i = 0; i < clients; ++i) {
        fds.push_back(connect_to(port));
        round_trip(fds.back(), frame);
    }
    std::atomic<long> trips{0};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds_per_workload);
    std::vector<std::thread> threads;
    for (int fd : fds)
        threads.emplace_back([&, fd] {
            while (Clock::now() < end && round_trip(fd, frame)) ++trips;
        });
    for (auto& thread : threads) thread.join();
    for (int fd : fds) close_at_once(fd);
    return trips / seconds_per_workload;
}

double churn(int port) {
    const auto frame = make_frame(payload_size);
    long connections = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds_per_workload);
    while (Clock::now() < end) {
        const int fd = connect_to(port);
        if (!round_trip(fd, frame)) {
            std::fprintf(stderr, "churn: no reply\n");
            std::exit(1);
        }
        close_at_once(fd);
        ++connections;
    }
    return connections / std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- servers as child processes ---------------------------------------------

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

using Workload = double (*)(int port);

double single_client(int port) { return ping_pong(port, 1); }
double parallel(int port) { return ping_pong(port, parallel_clients); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the workload on both servers in turn, `rounds` times, and prints the medians.
void compare(const char* name, Workload workload, int vok_port, int base_port) {
    std::vector<double> vok, base;
    for (int round = 0; round < rounds; ++round) {
        vok.push_back(workload(vok_port));
        base.push_back(workload(base_port));
    }
    std::printf("%-34s %12.0f %12.0f %8.2f\n", name, median(vok), median(base), median(vok) / median(base));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--baseline-server") == 0) run_baseline_server(std::atoi(argv[2]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VOKSERVER [SCRIPT]\n", argv[0]);
        return 2;
    }
    const std::string script = argc > 2 ? argv[2] : VOK_BENCH_SCRIPT;
    const int vok_port = free_port();
    const pid_t vok = spawn({argv[1], script, "-" + std::to_string(vok_port)});
    const int base_port = free_port();
    const pid_t base = spawn({"/proc/self/exe", "--baseline-server", std::to_string(base_port)});
    close_at_once(connect_to(vok_port));  // both servers are up
    close_at_once(connect_to(base_port));
    std::printf("%-34s %12s %12s %8s\n", "workload (medians of 3 rounds)", "vokserver", "baseline", "ratio");
    compare("ping-pong, 1 client (trips/s)", single_client, vok_port, base_port);
    compare("ping-pong, 16 clients (trips/s)", parallel, vok_port, base_port);
    compare("connection churn (conns/s)", churn, vok_port, base_port);
    stop(vok);
    stop(base);
    return 0;
}
