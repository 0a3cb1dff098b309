/*
 * Counts conversations per caller address and queues the connections beyond the limit. Under one
 * mutex, admit takes a place, queues the socket or refuses it, and conversation_ended hands the
 * place on or gives it up. Each served socket needs one later conversation_ended call, or its
 * place stays taken.
 */
#include "net/address_hold.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "net/socket_layer.h"

namespace {

std::atomic<int32_t> address_limit_setting{0};

}  // namespace

void net_set_address_limit(int32_t limit) { address_limit_setting = limit > 0 ? limit : 0; }

int32_t net_address_limit() { return address_limit_setting; }

AddressHold::Admission AddressHold::admit(uint32_t address, int32_t socket) {
    if (limit_ == 0) return Admission::serve;
    platform::MutexLock guard(mutex_);
    Caller& caller = callers_[address];
    if (caller.conversations < limit_) {
        ++caller.conversations;
        return Admission::serve;
    }
    if (stopping_ || caller.waiting.size() >= held_per_address) return Admission::refused;
    caller.waiting.push_back(socket);
    ++held_;
    return Admission::held;
}

int32_t AddressHold::conversation_ended(uint32_t address, bool take_next) {
    if (limit_ == 0) return -1;
    platform::MutexLock guard(mutex_);
    const auto found = callers_.find(address);
    if (found == callers_.end()) return -1;
    Caller& caller = found->second;
    if (take_next && !stopping_ && !caller.waiting.empty()) {
        // The next socket inherits the place, so the count is untouched: with limit 2 and a third
        // connection held, one ending returns the third and conversations stays 2.
        const int32_t next = caller.waiting.front();
        caller.waiting.pop_front();
        --held_;
        return next;
    }
    // Dropping idle addresses keeps the map from growing with every caller seen.
    if (--caller.conversations == 0 && caller.waiting.empty()) callers_.erase(found);
    return -1;
}

size_t AddressHold::held() {
    platform::MutexLock guard(mutex_);
    return held_;
}

void AddressHold::stop() {
    std::vector<int32_t> held;
    {
        platform::MutexLock guard(mutex_);
        // Set under the same lock that empties the queues, so no socket can be queued afterwards.
        stopping_ = true;
        for (auto& [address, caller] : callers_) {
            held.insert(held.end(), caller.waiting.begin(), caller.waiting.end());
            caller.waiting.clear();
        }
        held_ = 0;
    }
    // Closed after the mutex is released, so other threads need not wait for it.
    for (const int32_t socket : held) {
        std::printf("connection closed unserved (socket %d)\n", socket);
        net_close_socket(socket);
    }
}
