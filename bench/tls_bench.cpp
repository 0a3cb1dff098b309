// Measures TLS on the listening server in one run: ping-pong with 1 and 16
// connections against the plain vokserver, the TLS vokserver and a copas +
// LuaSec server, then handshakes per second, full and resumed, against the
// two TLS servers. Each client presents a certificate (workers proven by
// certificate). Usage: tls_bench [--runs N] VOKSERVER
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double seconds_per_workload = 1.0;
constexpr size_t payload_size = 100;
constexpr int parallel_connections = 16;

// These values index server_names, the ports, the pids and the table's columns, so all of them
// must keep this order.
enum Server { plain, tls, copas, server_count };
const char* const server_names[server_count] = {"plain vokserver", "TLS vokserver", "copas+LuaSec"};

// Set in main before the first connection is opened, then shared by the client threads, which only
// create their SSL objects from it.
SSL_CTX* client_context = nullptr;

// A benchmark client's connection: plain, or TLS over the socket.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
};

// A connection (its handshake done), or one with no socket when the handshake failed.
Connection open_connection(int port, bool use_tls, SSL_SESSION* session = nullptr) {
    Connection connection{connect_to(port), nullptr};
    if (!use_tls) return connection;
    connection.ssl = SSL_new(client_context);
    SSL_set_fd(connection.ssl, connection.fd);
    // With peer verification on in the context, SSL_connect also fails when the server's
    // certificate does not name localhost.
    SSL_set1_host(connection.ssl, "localhost");
    // Has to come before SSL_connect, which offers the session in its first message. OpenSSL takes
    // its own reference, so the caller still owns the one it passed.
    if (session) SSL_set_session(connection.ssl, session);
    if (SSL_connect(connection.ssl) == 1) return connection;
    SSL_free(connection.ssl);
    close_at_once(connection.fd);
    // Both handles are already released here. The default fd of -1 is what callers test, and such
    // a connection must not be passed to close_connection.
    return {};
}

// Says goodbye first: OpenSSL does not resume a session whose connection ended without it.
void close_connection(Connection& connection) {
    if (connection.ssl) SSL_shutdown(connection.ssl);
    // SSL_free accepts null, so plain connections pass through here too. It does not close a
    // descriptor given by SSL_set_fd, which is why the socket is closed separately, and last,
    // since the shutdown message still needs it.
    SSL_free(connection.ssl);
    close_at_once(connection.fd);
}

// Moves exactly `count` bytes in one direction, or returns false. The loop is needed because a
// single read may return only part of a frame, over TLS as well as over a plain socket.
bool move_bytes(Connection& connection, unsigned char* bytes, size_t count, bool writing) {
    for (size_t done = 0; done < count;) {
        const int left = static_cast<int>(count - done);
        int moved;
        if (connection.ssl) moved = writing ? SSL_write(connection.ssl, bytes + done, left)
                                            : SSL_read(connection.ssl, bytes + done, left);
        else moved = static_cast<int>(writing ? send(connection.fd, bytes + done, left, MSG_NOSIGNAL)
                                              : recv(connection.fd, bytes + done, left, 0));
        // Zero means the peer ended the stream and a negative value is an error; either way the
        // frame cannot be completed.
        if (moved <= 0) return false;
        done += static_cast<size_t>(moved);
    }
    return true;
}

// Takes the frame by value because move_bytes wants a writable pointer for both directions, while
// the callers keep one const frame that several threads may share.
bool echoed(Connection& connection, std::vector<unsigned char> frame) {
    std::vector<unsigned char> reply(frame.size());
    return move_bytes(connection, frame.data(), frame.size(), true) &&
           move_bytes(connection, reply.data(), reply.size(), false) && reply == frame;
}

// Round trips per second over `connections` connections at once.
double ping_pong(int port, bool use_tls, int connections) {
    const auto frame = make_frame(payload_size);
    std::atomic<long> trips{0};
    // The clock starts before the threads do, so connecting and the TLS handshake use up part of
    // the measured second.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds_per_workload);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] {
            Connection connection = open_connection(port, use_tls);
            long mine = 0;
            while (connection.fd >= 0 && Clock::now() < end && echoed(connection, frame)) ++mine;
            // A connection that failed to open adds no trips, and one that broke midway still adds
            // those it finished, so a failure lowers the rate instead of stopping the run.
            if (connection.fd >= 0) close_connection(connection);
            trips += mine;
        });
    for (auto& thread : threads) thread.join();
    return trips / seconds_per_workload;
}

// Connections per second, each a handshake and one round trip (which also
// brings the session to resume); resumed ones offer the last session. 0 when
// a handshake failed or a session offered was not resumed.
double handshakes(int port, bool resumed) {
    const auto frame = make_frame(payload_size);
    SSL_SESSION* session = nullptr;
    long count = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds_per_workload);
    bool all_as_asked = true;
    for (int i = 0; all_as_asked && Clock::now() < end; ++i) {
        Connection connection = open_connection(port, true, session);
        // The first connection has no session to offer, so its reuse is not checked. Later ones
        // must match the request both ways: a full handshake that turns out resumed fails the
        // measurement too.
        all_as_asked = connection.fd >= 0 && echoed(connection, frame) &&
                       (i == 0 || SSL_session_reused(connection.ssl) == (resumed ? 1 : 0));
        // Taken after the echo because TLS 1.3 servers send their tickets after the handshake, so
        // the client only sees them while reading. The get1 call adds a reference that outlives
        // the connection, and freeing the previous session is harmless on the first turn, when it
        // is null.
        if (resumed && all_as_asked) {
            SSL_SESSION_free(session);
            session = SSL_get1_session(connection.ssl);
        }
        if (connection.fd >= 0) close_connection(connection);
        // The first connection only prepares the session and is left out: 501 connections in one
        // second give a rate of 500.
        if (i > 0) ++count;
    }
    SSL_SESSION_free(session);
    // Divides by the time really spent, as the last connection may finish after `end`.
    return all_as_asked ? count / std::chrono::duration<double>(Clock::now() - start).count() : 0;
}

// A row's `measure` returns a rate, with 0 standing for no figure. `plain_too` is false for the
// handshake rows, which have nothing to measure on a server without TLS.
struct Row {
    const char* name;
    double (*measure)(int port, bool use_tls);
    bool plain_too;
};

const Row rows[] = {
    {"ping-pong, 1 connection (trips/s)", [](int port, bool use_tls) { return ping_pong(port, use_tls, 1); }, true},
    {"ping-pong, 16 connections (trips/s)",
     [](int port, bool use_tls) { return ping_pong(port, use_tls, parallel_connections); }, true},
    {"full handshakes (conns/s)", [](int port, bool) { return handshakes(port, false); }, false},
    {"resumed handshakes (conns/s)", [](int port, bool) { return handshakes(port, true); }, false},
};
constexpr size_t row_count = sizeof rows / sizeof rows[0];
using Table = std::array<std::array<double, server_count>, row_count>;

// Returns a fresh directory that main removes at the end. The client context loads ca.crt,
// bench.crt and bench.key from it, and both TLS servers are given the same path.
std::string make_certificates() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vok-tls-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string command = "bash " VOK_SOURCE_DIR "/scripts/make-certs.sh " + dir + " bench >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "make-certs.sh failed\n");
        std::exit(1);
    }
    return dir;
}

SSL_CTX* make_client_context(const std::string& dir) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(context, (dir + "/ca.crt").c_str(), nullptr);
    SSL_CTX_use_certificate_file(context, (dir + "/bench.crt").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, (dir + "/bench.key").c_str(), SSL_FILETYPE_PEM);
    // Makes the handshake fail unless the server's certificate chains to the ca.crt loaded above.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A client-side cache never picks a session by itself, so handshakes still has to keep one and
    // hand it to open_connection.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT);
    return context;
}

// All three servers stay up for the whole run, but only one is under load at a time, as each
// measurement finishes before the next starts.
Table run_once(const std::string& vokserver, const std::string& certificates) {
    std::array<int, server_count> ports;
    for (int& port : ports) port = free_port();
    const std::string bench = VOK_SOURCE_DIR "/bench/";
    const std::array<pid_t, server_count> pids = {
        spawn({vokserver, bench + "echo_server.lua", "-" + std::to_string(ports[plain])}),
        spawn({vokserver, bench + "echo_server.lua", "-" + std::to_string(ports[tls]), "-" + certificates}),
        spawn({"lua5.1", bench + "copas_tls_echo_server.lua", std::to_string(ports[copas]), certificates}),
    };
    // Starts at zero, so the plain server's skipped handshake cells stay 0 and print_medians shows
    // them as a dash.
    Table table{};
    for (size_t r = 0; r < row_count; ++r)
        for (int s = 0; s < server_count; ++s)
            if (s != plain || rows[r].plain_too) table[r][s] = rows[r].measure(ports[s], s != plain);
    for (const pid_t pid : pids) stop(pid);
    return table;
}

void print_medians(const std::vector<Table>& tables) {
    std::printf("\nmedians of %zu runs\n%-38s", tables.size(), "");
    for (const char* name : server_names) std::printf(" %16s", name);
    std::printf(" %10s %10s\n", "TLS/plain", "TLS/copas");
    for (size_t r = 0; r < row_count; ++r) {
        std::array<double, server_count> value;
        std::vector<double> to_plain, to_copas;
        for (int s = 0; s < server_count; ++s) {
            std::vector<double> runs;
            for (const Table& table : tables) runs.push_back(table[r][s]);
            value[s] = median(runs);
        }
        // The ratio is taken within each run and the median afterwards, so it can differ from the
        // ratio of the printed medians. TLS rates of 90, 100 and 120 against plain rates of 100,
        // 125 and 100 give 0.9, 0.8 and 1.2, hence 0.90, although both medians are 100.
        for (const Table& table : tables) {
            // A run without a plain figure is left out, which avoids dividing by zero; if no run
            // has one, the column shows a dash.
            if (table[r][plain] > 0) to_plain.push_back(table[r][tls] / table[r][plain]);
            if (table[r][copas] > 0) to_copas.push_back(table[r][tls] / table[r][copas]);
        }
        std::printf("%-38s", rows[r].name);
        for (const double v : value) v > 0 ? std::printf(" %16.0f", v) : std::printf(" %16s", "-");
        to_plain.empty() ? std::printf(" %10s", "-") : std::printf(" %10.2f", median(to_plain));
        to_copas.empty() ? std::printf(" %10s\n", "-") : std::printf(" %10.2f\n", median(to_copas));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int runs = 3;
    if (args.size() >= 2 && args[0] == "--runs") {
        // atoi gives 0 for text that is not a number, so such a value means one run.
        runs = std::max(1, std::atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: %s [--runs N] VOKSERVER\n", argv[0]);
        return 2;
    }
    // Plain sends pass MSG_NOSIGNAL, but SSL_write writes to the socket without it, and a server
    // closing early would otherwise end the whole benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string certificates = make_certificates();
    // Needs the certificate files, and must be done before run_once opens any TLS connection.
    client_context = make_client_context(certificates);
    std::vector<Table> tables;
    for (int run = 1; run <= runs; ++run) {
        std::printf("run %d of %d\n", run, runs);
        std::fflush(stdout);
        tables.push_back(run_once(args[0], certificates));
    }
    print_medians(tables);
    if (std::system(("rm -rf " + certificates).c_str()) != 0) std::fprintf(stderr, "%s left behind\n", certificates.c_str());
    return 0;
}
