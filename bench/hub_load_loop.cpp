// The simulated workers. Each loops: connect (from a loopback address of its
// own, so the hub sees as many callers as there are workers), GET, the
// answer, close; on WORK wait the unit's time, then connect, RESULT and the
// next GET in one write, both answers, close (or, with --two-conversations,
// RESULT alone and the GET on a conversation of its own); on WAIT wait and
// ask again; on DONE stop. Its requests sent, a worker shuts down its sending
// side (unless told not to). An error (refused, lost, no answer in time, an
// answer out of protocol) is counted, and the request whose answer is missing
// is tried again after a pause, alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <queue>
#include <string>
#include <unordered_map>

#include "hub_load.h"

namespace {

using Clock = std::chrono::steady_clock;
// Drives the simulated workers from one thread as small state machines. A worker is moved on by an
// event on its socket, which carries the worker's index, or by its timer, which starts the next
// request when the worker is idle and gives up on the current one otherwise. run sets the first
// timers, loop alternates between due timers and socket events until no worker is active or a hard
// limit passes, and finish_tally settles the figures that depend on the whole run. A Load serves
// for one run, because run closes the epoll descriptor at its end.
constexpr uint32_t first_source_address = 0x7f010001;  // 127.1.0.1, then one up per worker

Clock::duration span(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// An idle worker has no request under way and waits for its timer, though a persistent one may
// keep its socket open. Connecting ends with the first socket event, asking covers both sending
// and waiting for the answer, and stopped is final.
enum class Step { idle, connecting, asking, stopped };

struct Worker {
    int fd = -1;
    Step step = Step::idle;
    bool asking_for_work = true;  // the next or current request is a GET, else a RESULT
    bool get_follows = false;     // a GET was sent behind the RESULT whose answer is awaited
    bool retrying = false;        // the request is asked again after an error: alone
    bool served = false;
    // Kept until the hub answers, so that a retry can send the same text again.
    std::string result;           // the RESULT payload while it is owed
    uint64_t unit = 0, count = 0;
    std::string out;
    FrameReader in;
    Clock::time_point asked;
    uint32_t timer = 0;           // the generation of its one live timer
};

// The reversed comparison, used through std::greater, puts the earliest timer on top of the queue.
struct Timer {
    Clock::time_point at;
    uint32_t worker, generation;
    bool operator>(const Timer& other) const { return at > other.at; }
};

class Load {
public:
    Load(const LoadOptions& options, const PrimeTable& primes)
        : options_(options), primes_(primes), workers_(options.workers), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

    Tally run(const std::function<void()>& each_second) {
        start_ = Clock::now();
        end_ = start_ + span(options_.seconds);
        // A negative ramp means it was not given, and one unit's time is used.
        const double ramp = options_.ramp_seconds >= 0 ? options_.ramp_seconds : options_.unit_seconds;
        // Counting for the rate starts after the ramp and one unit's time, but no later than
        // halfway: with 5 s each, a 30 s run starts at 10 s and a 12 s run at 6 s.
        window_start_ = start_ + span(std::min(ramp + options_.unit_seconds, options_.seconds / 2));
        // With 10000 workers and a ramp of 5 s the starts are 0.5 ms apart, so the hub does not
        // meet them all at once.
        for (size_t w = 0; w < workers_.size(); ++w) set_timer(w, start_ + span(ramp * w / workers_.size()));
        active_ = workers_.size();
        loop(each_second);
        finish_tally();
        close(epoll_);
        return tally_;
    }

private:
    void loop(const std::function<void()>& each_second) {
        // No request starts after end_, so one begun just before it has its full time limit and a
        // second to spare: 30 s with a limit of 10 s gives 41 s.
        const auto hard_end = end_ + span(options_.request_seconds + 1);
        auto next_second = start_ + std::chrono::seconds(1);
        epoll_event events[512];
        for (auto now = Clock::now(); active_ > 0 && now < hard_end; now = Clock::now()) {
            if (now >= next_second) {
                each_second();
                // Advances from the planned time rather than from now, so delays do not add up.
                next_second += std::chrono::seconds(1);
            }
            run_due_timers(now);
            const int count = epoll_wait(epoll_, events, 512, wait_ms(now, next_second));
            for (int i = 0; i < count; ++i) on_socket(events[i].data.u32, events[i].events);
        }
    }

    int wait_ms(Clock::time_point now, Clock::time_point next_second) const {
        auto until = next_second;
        if (!timers_.empty()) until = std::min(until, timers_.top().at);
        // The cast drops the fraction, and adding 1 makes the wait end after the timer is due: 0.4
        // ms becomes 1 ms instead of a series of waits of zero. Times already past give 0.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        return static_cast<int>(std::max<long>(0, ms));
    }

    // A worker whose next request would come after the run's time stops at
    // its end (not before: it holds its unit and conversation until then).
    void pause(size_t w, Clock::time_point until) { set_timer(w, std::min(until, end_)); }

    void set_timer(size_t w, Clock::time_point at) {
        // Raising the generation cancels the worker's earlier timer, which stays in the queue but
        // no longer matches. This spares a search through the queue.
        timers_.push({at, static_cast<uint32_t>(w), ++workers_[w].timer});
    }

    void run_due_timers(Clock::time_point now) {
        while (!timers_.empty() && timers_.top().at <= now) {
            const Timer timer = timers_.top();
            timers_.pop();
            Worker& worker = workers_[timer.worker];
            if (timer.generation != worker.timer || worker.step == Step::stopped) continue;
            if (worker.step == Step::idle) {
                start_request(timer.worker);
                continue;
            }
            // An unanswered GET enters the latency figures with the time it waited.
            if (worker.asking_for_work) tally_.get_ms.push_back(float(options_.request_seconds * 1000));
            // A timer that fires outside idle is the request's time limit, as set in
            // start_request.
            fail(timer.worker, tally_.timeouts);
        }
    }

    void stop(size_t w) {
        Worker& worker = workers_[w];
        if (worker.fd >= 0) close(worker.fd);
        worker.fd = -1;
        worker.step = Step::stopped;
        // Runs once per worker, since timers and socket events are ignored after stopped; the loop
        // relies on this count reaching zero.
        --active_;
    }

    void start_request(size_t w) {
        Worker& worker = workers_[w];
        if (Clock::now() >= end_) return stop(w);
        worker.asked = Clock::now();
        worker.out = frame_of(worker.asking_for_work ? get_request(w) : worker.result);
        worker.get_follows = !worker.asking_for_work && options_.chained && !worker.retrying;
        if (worker.get_follows) worker.out += frame_of(get_request(w));
        set_timer(w, worker.asked + span(options_.request_seconds));
        if (worker.fd >= 0) {  // a persistent conversation goes on
            worker.step = Step::asking;
            return send_request(w);
        }
        if (!connect_from_own_address(w)) return fail(w, tally_.refused);
        worker.step = Step::connecting;
    }

    // A plain GET as workers asked before names existed, for persistent conversations.
    std::string get_request(size_t w) const {
        return options_.persistent ? "GET" : "GET worker-" + std::to_string(w);
    }

    bool connect_from_own_address(size_t w) {
        Worker& worker = workers_[w];
        worker.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (worker.fd < 0) return false;
        const int on = 1;
        // Makes bind fix only the address and leaves the port to connect, which can then choose it
        // with the destination known instead of reserving one early.
        setsockopt(worker.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        setsockopt(worker.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Linux takes the whole 127 block as loopback, so these addresses need no setup.
        address.sin_addr.s_addr = htonl(first_source_address + static_cast<uint32_t>(w));
        if (bind(worker.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        address.sin_port = htons(static_cast<uint16_t>(options_.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A non-blocking connect normally reports EINPROGRESS; its outcome arrives later as an
        // event on the socket.
        if (connect(worker.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            return false;
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u32 = static_cast<uint32_t>(w);
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, worker.fd, &event) == 0;
    }

    void send_request(size_t w) {
        Worker& worker = workers_[w];
        if (!send_some(worker.fd, worker.out)) return fail(w, tally_.lost);
        if (worker.out.empty() && options_.half_close && !options_.persistent) shutdown(worker.fd, SHUT_WR);
        epoll_event event{};
        event.events = worker.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
        event.data.u32 = static_cast<uint32_t>(w);
        epoll_ctl(epoll_, EPOLL_CTL_MOD, worker.fd, &event);
    }

    void on_socket(size_t w, uint32_t events) {
        Worker& worker = workers_[w];
        if (worker.step == Step::connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(worker.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) return fail(w, tally_.refused);
            worker.step = Step::asking;
            return send_request(w);
        }
        if (worker.step != Step::asking) return;
        if ((events & EPOLLOUT) && !worker.out.empty()) return send_request(w);
        bool closed = false;
        worker.in.read_from(worker.fd, closed);
        for (std::string answer;;) {
            const auto result = worker.in.next(answer);
            if (result == FrameReader::Result::bad) return fail(w, tally_.bad_answers);
            if (result != FrameReader::Result::frame) break;
            const bool another_follows = worker.get_follows;
            on_answer(w, answer);
            if (!another_follows || worker.step != Step::asking) return;
        }
        if (closed) fail(w, tally_.lost);
    }

    void end_conversation(size_t w) {
        Worker& worker = workers_[w];
        worker.step = Step::idle;
        ++worker.timer;  // the request's time limit no longer applies
        if (options_.persistent) return;
        close(worker.fd);
        worker.fd = -1;
        worker.in.clear();
    }

    void on_answer(size_t w, const std::string& answer) {
        Worker& worker = workers_[w];
        const auto words = words_of(answer);
        worker.retrying = false;
        if (worker.get_follows) {  // the RESULT's answer; the GET's comes next on this conversation
            worker.get_follows = false;
            if (!count_result_answer(w, words)) return fail(w, tally_.bad_answers);
            worker.asking_for_work = true;
            return;
        }
        end_conversation(w);
        const bool understood = worker.asking_for_work ? on_get_answer(w, words) : on_result_answer(w, words);
        if (!understood) fail(w, tally_.bad_answers);
    }

    bool on_get_answer(size_t w, const std::vector<std::string>& words) {
        Worker& worker = workers_[w];
        const auto now = Clock::now();
        // Recorded before the words are examined, so a GET with an answer out of protocol still
        // has its latency in the figures.
        tally_.get_ms.push_back(std::chrono::duration<float, std::milli>(now - worker.asked).count());
        if ((words.size() == 4 || words.size() == 5) && words[0] == "WORK") return take_work(w, words);
        if (words.size() == 2 && words[0] == "WAIT") {
            ++tally_.waits;
            pause(w, now + span(std::atof(words[1].c_str())));
            return true;
        }
        if (words.size() != 1 || words[0] != "DONE") return false;
        ++tally_.dones;
        stop(w);
        return true;
    }

    bool take_work(size_t w, const std::vector<std::string>& words) {
        Worker& worker = workers_[w];
        const uint64_t first = std::strtoull(words[2].c_str(), nullptr, 10);
        const uint64_t last = std::strtoull(words[3].c_str(), nullptr, 10);
        // The table can only count below its limit. Nothing in the worker has changed yet, so
        // after this error it asks for work again.
        if (first > last || last >= primes_.limit()) return false;
        ++tally_.work;
        worker.served = worker.served || Clock::now() < end_;  // not by the hub emptying as the run ends
        worker.asking_for_work = false;
        worker.unit = std::strtoull(words[1].c_str(), nullptr, 10);
        // The real count is looked up at once, and the pause below stands in for the time of
        // computing it.
        worker.count = primes_.count(first, last);
        worker.result = "RESULT " + words[1] + " " + std::to_string(worker.count);
        if (words.size() == 5) worker.result += " " + words[4];  // the ticket; the earlier protocol had none
        pause(w, Clock::now() + span(options_.unit_seconds));
        return true;
    }

    bool on_result_answer(size_t w, const std::vector<std::string>& words) {
        if (!count_result_answer(w, words)) return false;
        workers_[w].asking_for_work = true;
        start_request(w);
        return true;
    }

    // OK or REJECTED to the worker's RESULT, counted; false for anything else.
    bool count_result_answer(size_t w, const std::vector<std::string>& words) {
        if (words.size() != 1 || (words[0] != "OK" && words[0] != "REJECTED")) return false;
        if (words[0] == "OK") {
            count_accepted(workers_[w]);
        } else {
            ++tally_.rejected;
        }
        return true;
    }

    void count_accepted(const Worker& worker) {
        ++tally_.accepted;
        if (Clock::now() >= window_start_ && Clock::now() <= end_) ++tally_.accepted_in_window;
        // Grows to about twice the number needed, so that rising unit numbers seldom force a
        // resize: unit 100 gives 201 entries.
        if (worker.unit >= counted_.size()) counted_.resize(worker.unit * 2 + 1, false);
        // The same unit may be answered OK for more than one worker; its primes are added once, as
        // the hub's total does.
        if (counted_[worker.unit]) return;
        counted_[worker.unit] = true;
        ++tally_.units_counted;
        tally_.primes += worker.count;
    }

    // Counts the error and tries the request whose answer is missing again,
    // alone, after a pause; a persistent conversation that failed starts
    // afresh with a GET.
    void fail(size_t w, long& counter) {
        ++counter;
        Worker& worker = workers_[w];
        worker.get_follows = false;
        worker.retrying = true;
        if (worker.fd >= 0) close(worker.fd);
        worker.fd = -1;
        worker.in.clear();
        worker.step = Step::idle;
        if (!worker.asking_for_work) unsure_[worker.unit] = worker.count;  // the hub may have counted it
        if (options_.persistent) worker.asking_for_work = true;
        pause(w, Clock::now() + span(options_.retry_seconds));
    }

    void finish_tally() {
        // Uses the planned end, so the window keeps its length even if the workers finish early.
        tally_.window_seconds = std::chrono::duration<double>(end_ - window_start_).count();
        for (size_t w = 0; w < workers_.size(); ++w) {
            if (!workers_[w].served) ++tally_.never_served;
            if (workers_[w].fd >= 0) close(workers_[w].fd);
        }
        for (const auto& [unit, count] : unsure_) {
            // A later OK for the unit, from a retry or from another worker, settles the doubt.
            if (unit < counted_.size() && counted_[unit]) continue;
            ++tally_.units_unsure;
            tally_.primes_unsure += count;
        }
    }

    const LoadOptions& options_;
    const PrimeTable& primes_;
    std::vector<Worker> workers_;
    int epoll_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    std::vector<bool> counted_;
    std::unordered_map<uint64_t, uint64_t> unsure_;  // unit -> count of a RESULT whose answer was lost
    Clock::time_point start_, end_, window_start_;
    size_t active_ = 0;
    Tally tally_;
};

}  // namespace

Tally run_load(const LoadOptions& options, const PrimeTable& primes, const std::function<void()>& each_second) {
    // Load keeps references to options and primes, which outlive this temporary object.
    return Load(options, primes).run(each_second);
}
