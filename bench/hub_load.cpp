// The hub benchmark's load generator: N simulated workers of the main job
// against one hub (hub_load_loop.cpp), then the figures: GET latency (p50,
// p99), units answered per second, errors, workers never served, and the
// hub's resident memory, threads and processor time read from /proc, and the
// processor time of the database server and of the generator itself.
// Usage: hub_load --port P --limit L [--workers N] [--unit-seconds S]
//                 [--seconds S] [--ramp S] [--persistent | --two-conversations]
//                 [--no-half-close] [--hub-pid PID] [--db-pid PID]
// By default a worker sends each RESULT and its next GET in one write on one
// conversation and then shuts down its sending side, as examples/client.lua
// does; --two-conversations gives each request a conversation of its own,
// --persistent keeps one for all, --no-half-close leaves the sending side open.
// --limit is the job's: the workers count the primes of every range they
// are given from one sieve made at start-up, so the hub's total is checkable.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "hub_load.h"

namespace {

// Memory, threads, processor time and context switches of a process,
// sampled once a second.
class ProcessWatch {
public:
    explicit ProcessWatch(long pid) : pid_(pid) {
        if (pid_ <= 0) return;
        sample();
        rss_start_kb_ = rss_peak_kb_;
        cpu_start_ = cpu_ticks();
        switches_start_ = switches_end_;
    }

    void sample() {
        if (pid_ <= 0) return;
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) rss_peak_kb_ = std::max(rss_peak_kb_, std::atol(line.c_str() + 6));
            if (line.rfind("Threads:", 0) == 0) threads_peak_ = std::max(threads_peak_, std::atol(line.c_str() + 8));
        }
        cpu_end_ = cpu_ticks();
        switches_end_ = std::max(switches_end_, context_switches());
    }

    bool watched() const { return pid_ > 0; }
    double rss_start_mb() const { return rss_start_kb_ / 1024.0; }
    double rss_peak_mb() const { return rss_peak_kb_ / 1024.0; }
    long threads_peak() const { return threads_peak_; }
    double cpu_seconds() const { return double(cpu_end_ - cpu_start_) / sysconf(_SC_CLK_TCK); }
    long context_switches_made() const { return switches_end_ - switches_start_; }

private:
    // Voluntary and involuntary switches of every thread the process has now
    // (a thread that ended takes its own with it).
    long context_switches() const {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        long total = 0;
        DIR* directory = opendir(tasks.c_str());
        if (!directory) return 0;
        while (const dirent* entry = readdir(directory)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream status(tasks + "/" + entry->d_name + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.find("ctxt_switches:") != std::string::npos)
                    total += std::atol(line.c_str() + line.find(':') + 1);
        }
        closedir(directory);
        return total;
    }

    // User and system time (fields 14 and 15 of /proc/PID/stat).
    long cpu_ticks() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the program's name in parentheses and may itself hold spaces or
        // parentheses, so counting starts after the last closing one.
        const size_t name_end = text.rfind(')');
        if (name_end == std::string::npos) return 0;
        // Skips the parenthesis and the blank after it, which puts the stream at field 3, where
        // the loop's numbering starts.
        std::istringstream fields(text.substr(name_end + 2));
        std::string field;
        long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::atol(field.c_str());
            if (i == 15) system = std::atol(field.c_str());
        }
        return user + system;
    }

    long pid_;
    long rss_start_kb_ = 0, rss_peak_kb_ = 0, threads_peak_ = 0;
    long cpu_start_ = 0, cpu_end_ = 0;
    long switches_start_ = 0, switches_end_ = 0;
};

// Takes a copy because nth_element reorders it. It puts the wanted value in place without a full
// sort, which matters with very many GETs.
double percentile(std::vector<float> values, double fraction) {
    if (values.empty()) return 0;
    // Five values at 0.50 give index 2, the third smallest. The limit keeps a fraction of 1 inside
    // the array.
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

void print(const LoadOptions& options, const Tally& t, const ProcessWatch& hub, const ProcessWatch& db) {
    const double p50 = percentile(t.get_ms, 0.50), p99 = percentile(t.get_ms, 0.99);
    const double rate = t.window_seconds > 0 ? t.accepted_in_window / t.window_seconds : 0;
    const long errors = t.refused + t.lost + t.timeouts + t.bad_answers;
    std::printf("%d workers, units of %.1f s, %.0f s, %s%s\n", options.workers, options.unit_seconds, options.seconds,
                options.persistent ? "persistent conversations"
                : options.chained  ? "RESULT and GET on one conversation"
                                   : "a conversation per request",
                options.half_close && !options.persistent ? ", sending side shut down after the requests" : "");
    std::printf("GET %zu times (WORK %ld, WAIT %ld, DONE %ld, the rest unanswered): p50 %.2f ms, p99 %.2f ms\n",
                t.get_ms.size(), t.work, t.waits, t.dones, p50, p99);
    std::printf("RESULT OK %ld, REJECTED %ld; %.1f units/s over the last %.1f s\n", t.accepted, t.rejected, rate,
                t.window_seconds);
    std::printf("counted: %ld units holding %" PRIu64 " primes; %ld more (%" PRIu64 " primes) whose answer was lost\n",
                t.units_counted, t.primes, t.units_unsure, t.primes_unsure);
    std::printf("errors %ld: refused %ld, lost %ld, unanswered %ld, out of protocol %ld; never served %d\n", errors,
                t.refused, t.lost, t.timeouts, t.bad_answers, t.never_served);
    const auto per_unit = [&](double figure) { return t.accepted > 0 ? figure / t.accepted : 0; };
    if (hub.watched())
        std::printf("hub: RSS %.1f MB at start, %.1f MB at most; %ld threads at most; %.1f s of processor "
                    "(%.0f us a unit); %.1f context switches a unit\n",
                    hub.rss_start_mb(), hub.rss_peak_mb(), hub.threads_peak(), hub.cpu_seconds(),
                    per_unit(hub.cpu_seconds() * 1e6), per_unit(double(hub.context_switches_made())));
    if (db.watched())
        std::printf("database server: %.1f s of processor (%.0f us a unit)\n", db.cpu_seconds(),
                    per_unit(db.cpu_seconds() * 1e6));
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    std::printf("load generator: %.1f s of processor\n",
                own.ru_utime.tv_sec + own.ru_stime.tv_sec + (own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6);
    std::printf("summary p50_ms=%.2f p99_ms=%.2f units_per_s=%.1f errors=%ld rejected=%ld never_served=%d "
                "units=%ld primes=%" PRIu64 " units_unsure=%ld primes_unsure=%" PRIu64 " rss_start_mb=%.1f rss_peak_mb=%.1f threads=%ld hub_cpu_s=%.1f "
                "db_cpu_s=%.1f hub_cpu_us_per_unit=%.0f switches_per_unit=%.1f db_cpu_us_per_unit=%.0f\n",
                p50, p99, rate, errors, t.rejected, t.never_served, t.units_counted, t.primes, t.units_unsure,
                t.primes_unsure, hub.rss_start_mb(),
                hub.rss_peak_mb(), hub.threads_peak(), hub.cpu_seconds(), db.cpu_seconds(),
                per_unit(hub.cpu_seconds() * 1e6), per_unit(double(hub.context_switches_made())),
                per_unit(db.cpu_seconds() * 1e6));
}

}  // namespace

int main(int argc, char** argv) {
    LoadOptions options;
    uint64_t limit = 0;
    long hub_pid = 0, db_pid = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--persistent" || name == "--two-conversations") {
            options.persistent = name == "--persistent";
            options.chained = false;
            continue;
        }
        if (name == "--no-half-close") {
            options.half_close = false;
            continue;
        }
        if (i + 1 >= argc) break;
        const char* value = argv[++i];
        if (name == "--port") options.port = std::atoi(value);
        else if (name == "--limit") limit = std::strtoull(value, nullptr, 10);
        else if (name == "--workers") options.workers = std::atoi(value);
        else if (name == "--unit-seconds") options.unit_seconds = std::atof(value);
        else if (name == "--seconds") options.seconds = std::atof(value);
        else if (name == "--ramp") options.ramp_seconds = std::atof(value);
        else if (name == "--hub-pid") hub_pid = std::atol(value);
        else if (name == "--db-pid") db_pid = std::atol(value);
    }
    if (options.port <= 0 || limit == 0 || options.workers < 1 || options.seconds <= 0) {
        std::fprintf(stderr, "usage: %s --port P --limit L [--workers N] [--unit-seconds S] [--seconds S] "
                     "[--ramp S] [--persistent | --two-conversations] [--no-half-close] [--hub-pid PID] [--db-pid PID]\n", argv[0]);
        return 2;
    }
    raise_descriptor_limit();
    const PrimeTable primes(limit);
    ProcessWatch hub(hub_pid), db(db_pid);
    const Tally tally = run_load(options, primes, [&] {
        hub.sample();
        db.sample();
    });
    hub.sample();
    db.sample();
    print(options, tally, hub, db);
    return 0;
}
