#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "host/script_api.h"

// A number a script gives where the host wants an integer (a socket, a count,
// a port, a semaphore's maximum) becomes a signed 32-bit integer by the same
// rule on a 32-bit and a 64-bit build: toward zero, then its low 32 bits.
TEST(ScriptNumbers, BecomeThirtyTwoBitIntegersAlikeOnEveryBuild) {
    struct Case { double number; int32_t expected; };
    const Case cases[] = {
        {1.9, 1},
        {-1.9, -1},
        {2147483647.0, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {2147483648.0, INT32_MIN},    // one past the largest wraps round
        {4294967295.0, -1},
        {4294967296.0 + 5, 5},
        {-2147483649.0, INT32_MAX},
        {9007199254740994.0, 2},      // 2^53 + 2: exact in a double, low bits kept
        {9.3e18, 0},                  // beyond 64 bits
        {-9.3e18, 0},
        {HUGE_VAL, 0},
        {NAN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_int32(c.number), c.expected) << c.number;
}
