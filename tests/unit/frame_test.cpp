/*
 * Checks the frame header's layout and the address filter against tables of worked cases. The
 * header is four magic bytes and a four-byte length, written and read back in the same loop. The
 * filter cases go through ip(), which turns text into the value the filter takes.
 */
#include <gtest/gtest.h>

#include "net/address_filter.h"
#include "net/frame.h"
#include "platform/socket/tcp_socket.h"

TEST(Frame, HeaderCarriesTheLengthLeastSignificantByteFirst) {
    struct Case { uint32_t length; unsigned char bytes[4]; };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {256, {0, 1, 0, 0}},
        {257, {1, 1, 0, 0}},
        {0x01020304, {4, 3, 2, 1}},
        {0x80000000, {0, 0, 0, 0x80}},
    };
    for (const Case& c : cases) {
        unsigned char header[net_header_size];
        net_write_header(header, c.length);
        // Comparing four bytes takes in the terminating zero of "VOK", so the magic's last byte
        // must be 0.
        EXPECT_EQ(0, memcmp(header, "VOK", 4)) << c.length;
        EXPECT_EQ(0, memcmp(header + 4, c.bytes, 4)) << c.length;
        EXPECT_TRUE(net_header_has_magic(header));
        EXPECT_EQ(net_header_length(header), c.length);
    }
}

TEST(Frame, MagicMustMatchAllFourBytes) {
    const unsigned char bad[][net_header_size] = {
        {'V', 'O', 'K', '!', 0, 0, 0, 0}, {'v', 'O', 'K', 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& header : bad) EXPECT_FALSE(net_header_has_magic(header));
}

namespace {
uint32_t ip(const char* text) {
    uint32_t address = 0;
    EXPECT_TRUE(platform::resolve_ipv4(text, &address)) << text;
    return address;
}
}  // namespace

TEST(AddressFilter, MaskAndNetworkWithLoopbackAlwaysIn) {
    struct Case { const char* mask; const char* network; const char* caller; bool admitted; };
    // The cases fit the rule caller & mask == network. An all-zero mask turns each caller into 0,
    // so a nonzero network then rejects even the caller equal to it. The loopback exception covers
    // one address, not its neighbour ending in 2.
    const Case cases[] = {
        {"0.0.0.0", "0.0.0.0", "203.0.113.9", true},
        {"255.255.255.0", "192.168.1.0", "192.168.1.7", true},
        {"255.255.255.0", "192.168.1.0", "192.168.2.7", false},
        {"255.255.255.0", "192.168.1.0", "127.0.0.1", true},
        {"255.255.255.0", "192.168.1.0", "127.0.0.2", false},
        {"0.0.0.0", "10.0.0.1", "10.0.0.1", false},
        {"0.0.0.0", "10.0.0.1", "127.0.0.1", true},
        {"255.255.255.255", "10.0.0.1", "10.0.0.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net_address_admitted(ip(c.caller), ip(c.mask), ip(c.network)), c.admitted)
            << c.mask << " " << c.network << " " << c.caller;
}

TEST(AddressFilter, PrintedFormReadsTheNetworkOrderBytesLittleEndian) {
    // The bytes 0a 00 00 01, read lowest first, give 0x0100000a.
    EXPECT_EQ(net_address_as_printed(ip("10.0.0.1")), 0x100000au);
    EXPECT_EQ(net_address_as_printed(ip("127.0.0.1")), 0x100007fu);
    EXPECT_EQ(net_address_as_printed(ip("192.168.1.200")), 0xc801a8c0u);
}
