/*
 * Moves framed messages between sockets and strings, and counts primes in ranges from a table
 * built once. A FrameReader gathers whatever bytes arrive, so the caller reads first and then
 * calls next until it stops returning frame, as one read can bring several frames. Output works
 * the other way round: send_some shortens the caller's string, and what is left waits for the next
 * call. PrimeTable sieves in its constructor and then answers each range by subtracting two prefix
 * counts.
 */
#include "hub_wire.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <sstream>

#include "net/frame.h"

std::string frame_of(const std::string& payload) {
    unsigned char header[net_header_size];
    net_write_header(header, static_cast<uint32_t>(payload.size()));
    return std::string(reinterpret_cast<char*>(header), sizeof header) + payload;
}

void FrameReader::read_from(int fd, bool& closed) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
            continue;
        }
        // Running dry or being interrupted is not a close. Bytes appended before a close stay
        // buffered, so next can still deliver them.
        closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        return;
    }
}

FrameReader::Result FrameReader::next(std::string& payload) {
    if (buffer_.size() < net_header_size) return Result::more;
    const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data());
    const uint32_t length = net_header_length(header);
    // A bad header is left in the buffer, so later calls return bad again until clear().
    if (!net_header_has_magic(header) || length > net_max_payload) return Result::bad;
    if (buffer_.size() < net_header_size + length) return Result::more;
    payload.assign(buffer_, net_header_size, length);
    buffer_.erase(0, net_header_size + length);
    return Result::frame;
}

bool send_some(int fd, std::string& pending) {
    while (!pending.empty()) {
        const ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        pending.erase(0, static_cast<size_t>(n));
    }
    return true;
}

// The extra word lets below(limit) stay in bounds: a limit of 128 gives three words, and count(0,
// 127) reads word 2.
PrimeTable::PrimeTable(uint64_t limit) : limit_(limit), bits_(limit / 64 + 1), before_word_(bits_.size() + 1) {
    std::vector<bool> composite(limit, false);
    for (uint64_t n = 2; n < limit; ++n) {
        if (composite[n]) continue;
        bits_[n / 64] |= uint64_t{1} << (n % 64);
        for (uint64_t multiple = n * n; multiple < limit; multiple += n) composite[multiple] = true;
    }
    for (size_t word = 0; word < bits_.size(); ++word)
        before_word_[word + 1] = before_word_[word] + static_cast<uint32_t>(__builtin_popcountll(bits_[word]));
}

uint64_t PrimeTable::below(uint64_t n) const {
    // Keeps only the bits under n: for n = 10 they are 0 to 9, holding 2, 3, 5 and 7, so the
    // result is 4.
    const uint64_t below_in_word = (uint64_t{1} << (n % 64)) - 1;
    return before_word_[n / 64] + static_cast<uint64_t>(__builtin_popcountll(bits_[n / 64] & below_in_word));
}

uint64_t PrimeTable::count(uint64_t first, uint64_t last) const {
    return below(last + 1) - below(first);
}

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

void raise_descriptor_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}
