// Measures vokserver against two peers speaking the same frames, in the same
// run: a raw C++ server with a thread per connection, and a single-threaded
// LuaSocket + copas event loop on Lua 5.1. Workloads: ping-pong with one
// client, sixteen clients at once (throughput and p99 round trip), and
// connection churn. Usage: net_bench [--runs N] VOKSERVER [SCRIPT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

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

// ---- the raw C++ server: a thread per connection, no Lua --------------------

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

bool round_trip(int fd, const std::vector<unsigned char>& frame) {
    std::vector<unsigned char> reply(frame.size());
    return write_all(fd, frame.data(), frame.size()) && read_exactly(fd, reply.data(), reply.size()) &&
           reply == frame;
}

struct Figure {
    double rate;    // round trips or connections per second
    double p99_us;  // 99th percentile of a round trip, ping-pong only
};

double percentile(std::vector<float>& values, double fraction) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

// Round trips per second over all clients, each on its own connection, and
// the 99th percentile of one round trip.
Figure ping_pong(int port, int clients) {
    const auto frame = make_frame(payload_size);
    std::vector<int> fds;
    // One trip each before the next connect, so the listen queue (length 1)
    // never overflows into a retransmitted SYN.
    for (int i = 0; i < clients; ++i) {
        fds.push_back(connect_to(port));
        round_trip(fds.back(), frame);
    }
    std::vector<std::vector<float>> trip_us(fds.size());
    const auto end = Clock::now() + std::chrono::duration<double>(seconds_per_workload);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < fds.size(); ++i)
        threads.emplace_back([&, i] {
            trip_us[i].reserve(1 << 18);
            for (auto start = Clock::now(); start < end; start = Clock::now()) {
                if (!round_trip(fds[i], frame)) break;
                trip_us[i].push_back(std::chrono::duration<float, std::micro>(Clock::now() - start).count());
            }
        });
    for (auto& thread : threads) thread.join();
    for (int fd : fds) close_at_once(fd);
    std::vector<float> all;
    for (const auto& trips : trip_us) all.insert(all.end(), trips.begin(), trips.end());
    return {all.size() / seconds_per_workload, percentile(all, 0.99)};
}

Figure churn(int port) {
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
    return {connections / std::chrono::duration<double>(Clock::now() - start).count(), 0};
}

enum Server { vok, raw, copas, server_count };

struct Row {
    const char* name;
    Figure (*workload)(int port);
    bool latency;  // the row shows p99 round trip, lower is better
};

Figure single_client(int port) { return ping_pong(port, 1); }
Figure parallel(int port) { return ping_pong(port, parallel_clients); }

const Row rows[] = {
    {"ping-pong, 1 client (trips/s)", single_client, false},
    {"ping-pong, 16 clients (trips/s)", parallel, false},
    {"round trip p99, 16 clients (us)", parallel, true},
    {"connection churn (conns/s)", churn, false},
};
constexpr size_t row_count = sizeof rows / sizeof rows[0];

// One value per row and server; the latency row shares the 16-client rounds.
using Table = std::array<std::array<double, server_count>, row_count>;

void print_header(const char* title) {
    std::printf("%-34s %10s %10s %10s %8s %9s\n", title, "vokserver", "raw C++", "copas", "vok/raw", "vok/copas");
}

void print_row(const Row& row, const std::array<double, server_count>& v, double to_raw, double to_copas) {
    std::printf("%-34s %10.0f %10.0f %10.0f %8.2f %9.2f\n", row.name, v[vok], v[raw], v[copas], to_raw, to_copas);
}

// Starts the three servers, runs every workload on each in turn `rounds`
// times, prints and returns the medians.
Table run_once(const std::string& vokserver, const std::string& script) {
    int ports[server_count];
    pid_t pids[server_count];
    ports[vok] = free_port();
    pids[vok] = spawn({vokserver, script, "-" + std::to_string(ports[vok])});
    ports[raw] = free_port();
    pids[raw] = spawn({"/proc/self/exe", "--baseline-server", std::to_string(ports[raw])});
    ports[copas] = free_port();
    pids[copas] = spawn({"lua5.1", VOK_COPAS_SCRIPT, std::to_string(ports[copas])});
    for (int port : ports) close_at_once(connect_to(port));  // every server is up

    Table table{};
    print_header("workload (medians of 3 rounds)");
    for (size_t r = 0; r < row_count; ++r) {
        if (rows[r].latency) continue;
        std::vector<Figure> figures[server_count];
        for (int round = 0; round < rounds; ++round)
            for (int s = 0; s < server_count; ++s) figures[s].push_back(rows[r].workload(ports[s]));
        for (size_t other = r; other < row_count; ++other) {
            if (rows[other].workload != rows[r].workload) continue;
            for (int s = 0; s < server_count; ++s) {
                std::vector<double> values;
                for (const Figure& f : figures[s]) values.push_back(rows[other].latency ? f.p99_us : f.rate);
                table[other][s] = median(values);
            }
        }
    }
    for (size_t r = 0; r < row_count; ++r)
        print_row(rows[r], table[r], table[r][vok] / table[r][raw], table[r][vok] / table[r][copas]);
    for (pid_t pid : pids) stop(pid);
    return table;
}

// The median over the runs of each figure and of each ratio.
void print_medians(const std::vector<Table>& runs) {
    std::printf("\n");
    print_header(("medians of " + std::to_string(runs.size()) + " runs").c_str());
    for (size_t r = 0; r < row_count; ++r) {
        std::array<double, server_count> values;
        for (int s = 0; s < server_count; ++s) {
            std::vector<double> v;
            for (const Table& t : runs) v.push_back(t[r][s]);
            values[s] = median(v);
        }
        std::vector<double> to_raw, to_copas;
        for (const Table& t : runs) {
            to_raw.push_back(t[r][vok] / t[r][raw]);
            to_copas.push_back(t[r][vok] / t[r][copas]);
        }
        print_row(rows[r], values, median(to_raw), median(to_copas));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--baseline-server") == 0) run_baseline_server(std::atoi(argv[2]));
    int runs = 3;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--runs") {
        runs = std::max(1, std::atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N] VOKSERVER [SCRIPT]\n", argv[0]);
        return 2;
    }
    const std::string script = args.size() > 1 ? args[1] : VOK_BENCH_SCRIPT;
    std::vector<Table> tables;
    for (int run = 1; run <= runs; ++run) {
        std::printf("run %d of %d\n", run, runs);
        tables.push_back(run_once(args[0], script));
        std::fflush(stdout);
    }
    print_medians(tables);
    return 0;
}
