#pragma once
// What the hub benchmark's load generator and its ceiling coordinator share:
// net frames over non-blocking sockets, and the prime counts of ranges.
#include <cstdint>
#include <string>
#include <vector>

// A frame holding `payload` (net/frame.h's header, then the payload).
std::string frame_of(const std::string& payload);

// Collects the bytes a peer sends and cuts them into frame payloads.
class FrameReader {
public:
    enum class Result { more, frame, bad };
    // Reads what the socket has; `closed` is set when the peer has gone.
    void read_from(int fd, bool& closed);
    // The next complete payload, if one is buffered; bad on a wrong header.
    Result next(std::string& payload);
    void clear() { buffer_.clear(); }

private:
    std::string buffer_;
};

// Sends what it can of `pending` without blocking and drops what went;
// false when the peer has gone.
bool send_some(int fd, std::string& pending);

// The number of primes in every range below a limit, from one sieve.
class PrimeTable {
public:
    explicit PrimeTable(uint64_t limit);
    uint64_t limit() const { return limit_; }
    // Primes from first to last inclusive; last below limit().
    uint64_t count(uint64_t first, uint64_t last) const;

private:
    uint64_t below(uint64_t n) const;
    uint64_t limit_;
    std::vector<uint64_t> bits_;          // bit n: n is prime
    std::vector<uint32_t> before_word_;  // primes below 64 * word
};

// Words of a request or answer split at spaces.
std::vector<std::string> words_of(const std::string& text);

// Raises the soft limit on open descriptors to the hard one.
void raise_descriptor_limit();
