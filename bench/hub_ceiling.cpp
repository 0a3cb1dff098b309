// The hub benchmark's ceiling: the main job's coordinator in plain C++, one
// thread and an epoll loop, with the hub's bookkeeping in memory (leases,
// tickets, a quorum of one) and its protocol:
//   GET [name]                     -> WORK <unit> <first> <last> <ticket> | WAIT <seconds> | DONE
//   RESULT <unit> <count> <ticket> -> OK | REJECTED
// It answers every request on a conversation until the peer closes it, and
// on SIGINT or SIGTERM prints the hub's closing line and exits.
// Usage: hub_ceiling --port P --limit L --unit U [--lease S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "hub_wire.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hands out ranges of numbers as leased units and adds up the counts that come back, on a single
// thread, so the shared state needs no lock. Server collects frames from its sockets, passes each
// request to Job::answer and queues the reply on the same conversation; an empty reply means the
// request was not understood and ends the conversation. Inside Job a GET moves a unit from
// pending_ to leases_, an expired lease moves an unanswered one back, and the ticket ties a RESULT
// to an earlier GET. Units are numbered from 1 on the wire and from 0 in memory.
struct Unit {
    uint64_t first, last;
    std::vector<uint64_t> tickets;  // every ticket issued for it
    Clock::time_point lease_until;  // of its latest assignment
    bool counted = false;
};

// One assignment of a unit. The entry stays queued when the unit is answered and is only compared
// with the unit's state once its time is up.
struct Lease {
    Clock::time_point until;
    uint32_t unit;
};

uint64_t random_ticket() {
    uint64_t ticket = 0;
    // Asks again when the call is interrupted or fails, so a ticket is always made of 8 random
    // bytes.
    while (getrandom(&ticket, sizeof ticket, 0) != sizeof ticket) {}
    return ticket;
}

class Job {
public:
    Job(uint64_t limit, uint64_t unit_size, int lease_seconds) : limit_(limit), lease_(lease_seconds) {
        // Ranges include both ends, and the last is cut at the limit: limit 10 with unit size 4
        // gives 0-3, 4-7 and 8-9.
        for (uint64_t first = 0; first < limit; first += unit_size) {
            units_.push_back({first, std::min(first + unit_size, limit) - 1, {}, {}, false});
            pending_.push_back(static_cast<uint32_t>(units_.size() - 1));
        }
    }

    std::string answer(const std::string& request) {
        const auto words = words_of(request);
        // The optional name after GET is accepted but has no effect on the answer.
        if (!words.empty() && words[0] == "GET" && words.size() <= 2) return get();
        if (words.size() == 4 && words[0] == "RESULT") return result(words[1], words[2], words[3]);
        return "";
    }

    void report(Clock::time_point started) const {
        const long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        if (done_ == units_.size())
            std::printf("primes below %" PRIu64 ": %" PRIu64 " (%zu units in %ld s)\n", limit_, total_, done_, seconds);
        else
            std::printf("stopped with %zu of %zu units done (%" PRIu64 " primes so far)\n", done_, units_.size(), total_);
    }

    size_t units() const { return units_.size(); }

private:
    std::string get() {
        if (done_ == units_.size()) return "DONE";
        const auto now = Clock::now();
        reissue_expired(now);
        // With nothing pending and the job not done, some uncounted unit is still out on lease, so
        // leases_ has a front. This holds only because expired leases were put back just before.
        if (pending_.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::seconds>(leases_.front().until - now).count();
            // The cast drops fractions, so 2.7 s left gives WAIT 2, and 0.4 s gives 0, which is
            // raised to 1 to keep workers from asking in a tight loop. The clamp needs a lease of
            // at least 1 second, which main checks.
            return "WAIT " + std::to_string(std::clamp<long>(wait, 1, lease_.count()));
        }
        const uint32_t n = pending_.front();
        pending_.pop_front();
        Unit& unit = units_[n];
        unit.tickets.push_back(random_ticket());
        unit.lease_until = now + lease_;
        // Leases have one common length and the clock never goes back, so appending keeps the
        // earliest expiry at the front.
        leases_.push_back({unit.lease_until, n});
        // The longest possible answer is 74 characters, so the buffer holds it with its ending
        // zero.
        char answer[96];
        std::snprintf(answer, sizeof answer, "WORK %u %" PRIu64 " %" PRIu64 " %016" PRIx64, n + 1, unit.first,
                      unit.last, unit.tickets.back());
        return answer;
    }

    // Units whose latest lease ran out unanswered go out again.
    void reissue_expired(Clock::time_point now) {
        while (!leases_.empty() && leases_.front().until <= now) {
            const Unit& unit = units_[leases_.front().unit];
            // The lease of a unit that has been counted is simply dropped here; an unanswered unit
            // joins the back of the queue.
            if (!unit.counted && unit.lease_until == leases_.front().until) pending_.push_back(leases_.front().unit);
            leases_.pop_front();
        }
    }

    std::string result(const std::string& unit_text, const std::string& count_text, const std::string& ticket_text) {
        const uint64_t n = std::strtoull(unit_text.c_str(), nullptr, 10);
        const uint64_t count = std::strtoull(count_text.c_str(), nullptr, 10);
        const uint64_t ticket = std::strtoull(ticket_text.c_str(), nullptr, 16);
        // Text without digits parses as 0, which is no valid unit number and is refused here
        // before it can index units_.
        if (n < 1 || n > units_.size()) return "REJECTED";
        Unit& unit = units_[n - 1];
        // Earlier tickets of the unit stay valid after a reissue, so a slow worker's answer is
        // still accepted.
        const bool issued = std::find(unit.tickets.begin(), unit.tickets.end(), ticket) != unit.tickets.end();
        // Apart from 2, primes are odd, so about half the range plus one is the most a count can
        // be: the ten numbers 0-9 allow up to 6.
        if (!issued || count > (unit.last - unit.first + 1) / 2 + 1) return "REJECTED";
        // A reissued unit may be answered by two workers. Both get OK, but only the first count
        // enters the total.
        if (!unit.counted) {
            unit.counted = true;
            total_ += count;
            ++done_;
        }
        return "OK";
    }

    uint64_t limit_;
    std::chrono::seconds lease_;
    std::vector<Unit> units_;
    std::deque<uint32_t> pending_;
    std::deque<Lease> leases_;  // in the order given, so in the order they run out
    size_t done_ = 0;
    uint64_t total_ = 0;
};

// What one connection has in progress: input not yet making a whole frame, and answers not yet
// sent.
struct Conversation {
    FrameReader in;
    std::string out;
};

class Server {
public:
    Server(int port, Job& job) : job_(job), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Lets a new run bind the port while connections of an earlier one are still in TIME_WAIT.
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, SOMAXCONN) != 0) {
            std::perror("hub_ceiling: listen");
            std::exit(1);
        }
        watch(listener_, EPOLLIN);
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        // The signals have to be blocked, or their default action would end the process before the
        // signalfd could report them to the loop.
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        signals_ = signalfd(-1, &stops, SFD_CLOEXEC);
        watch(signals_, EPOLLIN);
    }

    // Serves until SIGINT or SIGTERM.
    void run() {
        epoll_event events[256];
        for (;;) {
            // A failed wait returns -1, which skips the inner loop and waits again.
            const int count = epoll_wait(epoll_, events, 256, -1);
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                // Returning instead of exiting lets main print the closing line.
                if (fd == signals_) return;
                if (fd == listener_)
                    accept_all();
                else
                    serve(fd, events[i].events);
            }
        }
    }

private:
    void watch(int fd, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    void accept_all() {
        // Takes waiting connections until accept4 returns an error, which on this non-blocking
        // listener includes an empty queue.
        for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            conversations_[fd];
            watch(fd, EPOLLIN);
        }
    }

    void serve(int fd, uint32_t events) {
        Conversation& conversation = conversations_[fd];
        bool closed = false;
        // A wake-up for writing alone skips the read, finds no new whole frame and goes on to send
        // what is left in out.
        if (events & EPOLLIN) conversation.in.read_from(fd, closed);
        std::string request;
        FrameReader::Result result;
        while ((result = conversation.in.next(request)) == FrameReader::Result::frame) {
            const std::string answer = job_.answer(request);
            // Leaving the loop here keeps result at frame, so the test for out_of_step below also
            // covers a request that was not understood.
            if (answer.empty()) break;
            conversation.out += frame_of(answer);
        }
        const bool out_of_step = result != FrameReader::Result::more;
        if (closed || out_of_step || !send_some(fd, conversation.out)) return end(fd);
        epoll_event event{};
        // Asks for EPOLLOUT only while bytes remain; a socket with room to write would otherwise
        // wake the loop constantly.
        event.events = conversation.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    }

    void end(int fd) {
        // The next accept may get the same descriptor number, so the old state must be gone by
        // then. References to the conversation are invalid from here on.
        conversations_.erase(fd);
        close(fd);
    }

    Job& job_;
    int epoll_;
    int listener_;
    int signals_;
    std::unordered_map<int, Conversation> conversations_;
};

}  // namespace

int main(int argc, char** argv) {
    int port = 0, lease = 30;
    uint64_t limit = 0, unit = 0;
    // Options are read as name and value pairs; unknown names are skipped along with their value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--port") port = std::atoi(argv[i + 1]);
        else if (name == "--limit") limit = std::strtoull(argv[i + 1], nullptr, 10);
        else if (name == "--unit") unit = std::strtoull(argv[i + 1], nullptr, 10);
        else if (name == "--lease") lease = std::atoi(argv[i + 1]);
    }
    if (port <= 0 || limit == 0 || unit == 0 || lease < 1) {
        std::fprintf(stderr, "usage: %s --port P --limit L --unit U [--lease S]\n", argv[0]);
        return 2;
    }
    raise_descriptor_limit();
    // Line buffering gets the opening line out at once even when the output is a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto started = Clock::now();
    Job job(limit, unit, lease);
    Server server(port, job);
    // Printed once the server is listening, so whoever waits for this line can connect.
    std::printf("counting primes below %" PRIu64 " in %zu units on port %d\n", limit, job.units(), port);
    server.run();
    job.report(started);
    return 0;
}
