/*
 * Runs both ends of TLS connections inside one process, over socket pairs. TlsPair puts each end
 * in the socket table with a session and shakes hands on two threads; the tests then move whole
 * frames through the ordinary socket calls, which reach the session by the socket's number.
 * Contexts hold the certificates and can serve several pairs, which the tests of resumption and of
 * simultaneous first handshakes rely on.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "net/frame.h"
#include "net/frame_receiver.h"
#include "net/frame_sender.h"
#include "net/socket_layer.h"
#include "net/socket_table.h"
#include "net/tls_socket.h"
#include "platform/tls/tls_stream.h"
#include "odd_name_certificate.h"
#include "test_certificates.h"

namespace {

namespace tls = platform::tls;

// Counts how often a send gives up the lock to wait. The whole file shares it, so a test sets it
// to 0 before reading it.
std::atomic<int> leaves{0};
const WaitHooks counting_hooks{[] { ++leaves; }, [] {}};

// A failure is recorded with its reason but does not end the test: ASSERT cannot be used in a
// function that returns a value, so the caller still receives the null context.
std::shared_ptr<tls::Context> make_context(const tls::Settings& settings, tls::Role role) {
    std::string error;
    auto context = tls::Context::make(settings, role, &error);
    EXPECT_TRUE(context) << error;
    return context;
}

std::shared_ptr<tls::Context> server_context() { return make_context(test_settings("server"), tls::Role::server); }
std::shared_ptr<tls::Context> alice_context() { return make_context(test_settings("alice"), tls::Role::client); }

// The session is registered under the socket's number for the frame calls and also returned,
// because the handshake, the peer's name and the resumed flag are asked of the session directly.
std::shared_ptr<TlsSocket> attach(int socket, std::unique_ptr<tls::Stream> stream) {
    auto session = std::make_shared<TlsSocket>(std::move(stream));
    EXPECT_TRUE(socket_table::set_tls(socket, session));
    return session;
}

// Both ends of a connected pair, each a socket of ours with a TLS session:
// the server's, and a client's that expects the server to be "localhost".
struct TlsPair {
    int server = -1, client = -1;
    std::shared_ptr<TlsSocket> server_session, client_session;
    bool server_done = false, client_done = false;
    std::string server_reason, client_reason;

    TlsPair(std::shared_ptr<tls::Context> server_context, std::shared_ptr<tls::Context> client_context) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        server = ends[0];
        client = ends[1];
        // Both ends enter the table before attach, which registers a session under a number
        // already there.
        socket_table::adopt(server);
        socket_table::adopt(client);
        server_session = attach(server, tls::Stream::make(std::move(server_context), server));
        client_session = attach(client, tls::Stream::make(std::move(client_context), client, "localhost", 1));
    }
    ~TlsPair() {
        net_close_socket(server);
        net_close_socket(client);
    }
    // Shakes hands on both ends at once; an end that fails shuts its socket
    // down, so the other never waits for it.
    bool shake_hands() {
        // One absolute deadline covers both ends, so a stuck handshake ends after ten seconds. The
        // client needs a thread of its own because each end waits for the other's messages; its
        // results are read only after the join.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::thread client_side([&] {
            client_done = client_session->handshake(client, deadline, &client_reason);
            if (!client_done) socket_table::shut_down(client);
        });
        server_done = server_session->handshake(server, deadline, &server_reason);
        if (!server_done) socket_table::shut_down(server);
        client_side.join();
        return server_done && client_done;
    }
};

// Separate from send_frame so that a test can also put the same bytes on a socket without TLS.
std::vector<unsigned char> frame_of(const std::string& payload) {
    std::vector<unsigned char> frame(net_header_size + payload.size());
    net_write_header(frame.data(), static_cast<uint32_t>(payload.size()));
    std::memcpy(frame.data() + net_header_size, payload.data(), payload.size());
    return frame;
}

// Header and payload go out in one call, so a frame is a single unit to any other thread sending
// on the socket.
bool send_frame(int socket, const std::string& payload, WaitHooks hooks = {[] {}, [] {}}) {
    const auto frame = frame_of(payload);
    return net_send_whole(socket, frame.data(), frame.size(), hooks);
}

// The payload of the next frame, or "<failed>".
std::string receive_frame(int socket) {
    // Room for the largest payload, as the length is known only once the header has been read. An
    // empty payload comes back as an empty string and stays distinct from a failure.
    std::vector<unsigned char> payload(net_max_payload);
    FrameFailure failure;
    const auto read = [](void*, int32_t socket, void* buffer, int count) { return net_recv_bytes(socket, buffer, count); };
    const int length = net_receive_frame(socket, payload.data(), read, nullptr, &failure);
    return length < 0 ? "<failed>" : std::string(payload.begin(), payload.begin() + length);
}

}  // namespace

TEST(TlsSocket, FramesCrossBothWaysAndASendThatFitsKeepsTheLock) {
    TlsPair pair(server_context(), alice_context());
    ASSERT_TRUE(pair.shake_hands()) << pair.server_reason << " / " << pair.client_reason;
    // Set after the handshake, so that only the send below is counted; four bytes fit the socket's
    // buffer and must not cause a wait.
    leaves = 0;
    EXPECT_TRUE(send_frame(pair.client, "ping", counting_hooks));
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(receive_frame(pair.server), "ping");
    // One thread sends this and only then receives it, so the longest frame has to fit in the
    // buffers between the ends. The comparison is made inside EXPECT_TRUE to keep a mismatch from
    // printing both strings.
    const std::string longest(net_max_payload, 'p');
    EXPECT_TRUE(send_frame(pair.server, longest));
    EXPECT_TRUE(receive_frame(pair.client) == longest);
    EXPECT_EQ(pair.server_session->peer_name(), "alice");
    EXPECT_EQ(pair.client_session->peer_name(), "server");
    // Non-blocking, a receive with nothing to read fails at once, as on a plain socket.
    ASSERT_EQ(net_set_nonblocking(pair.server, true), 0);
    char byte;
    EXPECT_EQ(net_recv_bytes(pair.server, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// Only the client's settings vary: its certificate, the authority it trusts or the name it
// expects. The reason is searched for within the message, so text around it does not matter.
TEST(TlsSocket, RefusedHandshakesSayWhy) {
    const std::string other = test_certificates() + "/other";
    struct Case {
        const char* what;
        tls::Settings client;
        bool server_refuses;  // else the client refuses the server
        const char* reason;
    } cases[] = {
        {"no certificate", test_settings(""), true, "peer did not return a certificate"},
        {"another authority", test_settings("mallory", other), true, "unable to get local issuer certificate"},
        {"expired", test_settings("expired"), true, "certificate has expired"},
        {"server of another authority", test_settings("alice", test_certificates(), other), false,
         "certificate verify failed"},
        {"server under another name", [] {
             // The certificate and authority are good here. The name in the settings wins over the
             // "localhost" that TlsPair passes, so the server's certificate fails on its name
             // alone.
             tls::Settings settings = test_settings("alice");
             settings.server_name = "elsewhere";
             return settings;
         }(), false, "hostname mismatch"},
    };
    for (const Case& test : cases) {
        TlsPair pair(server_context(), make_context(test.client, tls::Role::client));
        pair.shake_hands();
        // Only the refusing end is looked at. In TLS 1.3 a client finishes once it has sent its
        // certificate, before the server has judged it, so client_done can be true although the
        // server refuses.
        const bool refused = test.server_refuses ? !pair.server_done : !pair.client_done;
        const std::string& reason = test.server_refuses ? pair.server_reason : pair.client_reason;
        EXPECT_TRUE(refused) << test.what;
        EXPECT_NE(reason.find(test.reason), std::string::npos) << test.what << ": " << reason;
    }
}

TEST(TlsSocket, APlaintextOrSilentPeerIsRefused) {
    TlsPair plaintext(server_context(), alice_context());
    const auto frame = frame_of("work?");
    // A plain send goes past the client's session, so the server finds the frame's header where a
    // TLS record should begin.
    ASSERT_EQ(send(plaintext.client, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    std::string reason;
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_FALSE(plaintext.server_session->handshake(plaintext.server, soon, &reason));
    EXPECT_NE(reason.find("wrong version number"), std::string::npos) << reason;

    TlsPair silent(server_context(), alice_context());
    const auto now = std::chrono::steady_clock::now();
    // This client never writes, so only the deadline can end the handshake. reason still holds the
    // text of the first half and must be replaced.
    EXPECT_FALSE(silent.server_session->handshake(silent.server, now + std::chrono::milliseconds(200), &reason));
    EXPECT_EQ(reason, "handshake timed out");
}

TEST(TlsSocket, TwoWritersAndOneReaderOnOneSocketNeverInterleave) {
    TlsPair pair(server_context(), alice_context());
    ASSERT_TRUE(pair.shake_hands()) << pair.server_reason << " / " << pair.client_reason;
    // Payloads are a writer's letter and a running number: a0, a1, b0. TLS numbers its records in
    // order, so two sends that mixed their records or bytes would break decryption as well as the
    // frames.
    constexpr int frames = 50000;
    auto write_frames = [&](int socket, char writer) {
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(send_frame(socket, writer + std::to_string(i)));
    };
    // The server's socket sends from two threads while a third receives on it.
    std::thread first(write_frames, pair.server, 'a'), second(write_frames, pair.server, 'b');
    // Makes the server's session decrypt while two threads encrypt on it. This thread drains the
    // client meanwhile, so the server's writers do not stall on a full buffer.
    std::thread toward_server(write_frames, pair.client, 'c');
    std::atomic<int> received_by_server{0};
    std::thread server_reader([&] {
        for (int i = 0; i < frames; ++i)
            if (receive_frame(pair.server) == "c" + std::to_string(i)) ++received_by_server;
    });
    // next holds the number due from each writer. The writers may alternate in any way, but each
    // one's frames must keep their order: a0, b0, a1 leaves {2, 1}.
    int next[2] = {0, 0}, wrong = 0;
    for (int i = 0; i < 2 * frames; ++i) {
        const std::string payload = receive_frame(pair.client);
        // "<failed>" gives '<' - 'a' = -37 and an empty payload gives -97. Both count as wrong,
        // and the range check keeps them from being used as an index.
        const int writer = payload[0] - 'a';
        if ((writer == 0 || writer == 1) && payload == payload[0] + std::to_string(next[writer])) ++next[writer];
        else if (++wrong > 10) break;
    }
    first.join();
    second.join();
    toward_server.join();
    server_reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(next[0], frames);
    EXPECT_EQ(next[1], frames);
    EXPECT_EQ(received_by_server, frames);
}

TEST(TlsSocket, ClosingTheSocketWakesAWaitingSenderOrReceiver) {
    for (const bool sending : {true, false}) {
        TlsPair pair(server_context(), alice_context());
        ASSERT_TRUE(pair.shake_hands());
        leaves = 0;
        std::atomic<bool> result{true};
        std::thread waiter([&] {
            // The client never reads, so a large frame fills every buffer.
            result = sending ? send_frame(pair.server, std::string(8 << 20, 'x'), counting_hooks)
                             : receive_frame(pair.server) != "<failed>";
        });
        // A sender shows through its hook that it is waiting, so the close is held back until
        // then. A receiver gives no such sign; the close may come before or during its read, and
        // both must fail.
        if (sending) {
            while (leaves == 0) std::this_thread::yield();
        }
        EXPECT_EQ(net_close_socket(pair.server), 0);
        waiter.join();
        EXPECT_FALSE(result) << (sending ? "sender" : "receiver");
    }
}

TEST(TlsSocket, ASendToAPeerThatHasGoneFailsWithoutASignal) {
    TlsPair pair(server_context(), alice_context());
    ASSERT_TRUE(pair.shake_hands());
    net_close_socket(pair.client);
    // Writing to a closed peer raises SIGPIPE by default, which would end the whole test program.
    // The send has to report EPIPE through errno instead.
    EXPECT_FALSE(send_frame(pair.server, std::string(1 << 20, 'x')));
    EXPECT_EQ(errno, EPIPE);
}

TEST(TlsSocket, AClientResumesItsSessionAndTheServerStillKnowsItsPeer) {
    // Both contexts outlive the pairs: the client's keeps the session between connections, and the
    // server's must recognise it. The first pass has nothing to resume, the second must resume.
    const auto server = server_context();
    const auto client = alice_context();
    for (const bool resumed : {false, true}) {
        TlsPair pair(server, client);
        ASSERT_TRUE(pair.shake_hands()) << pair.server_reason << " / " << pair.client_reason;
        // The session to resume arrives after the handshake, read with the reply.
        ASSERT_TRUE(send_frame(pair.server, "reply"));
        EXPECT_EQ(receive_frame(pair.client), "reply");
        EXPECT_EQ(pair.client_session->resumed(), resumed);
        // A resumed handshake carries no certificate, so on the second pass the name has to come
        // from the resumed session.
        EXPECT_EQ(pair.server_session->peer_name(), "alice");
    }
}

// A certificate's name reaches the caller whole, or not at all: one that a
// string would cut (a zero byte), show otherwise (control characters) or
// that runs past the bound is no name, so no other name can pass for it.
TEST(TlsSocket, APeerNameIsTakenWholeOrNotAtAll) {
    const std::string longest(TlsSocket::longest_peer_name, 'n');
    // The bound counts bytes: a name exactly at it passes and one byte more gives an empty name.
    // The explicit 13 is 5 + 1 + 7; without it the string would stop at the zero byte and be plain
    // "alice".
    const struct {
        std::string name, seen;
    } cases[] = {
        {"alice", "alice"},
        {"Zoë", "Zoë"},
        {longest, longest},
        {longest.substr(1) + "m", longest.substr(1) + "m"},  // differs from the longest in its last byte
        {std::string("alice\0mallory", 13), ""},
        {"alice\tmallory", ""},
        {"alice\x7f", ""},
        {longest + "n", ""},
    };
    const auto server = server_context();
    int file = 0;
    for (const auto& c : cases) {
        // Numbered file names, because the certificate names themselves may hold bytes that no
        // path can.
        const std::string name = "odd-" + std::to_string(++file);
        ASSERT_TRUE(odd_name::write_certificate(name, c.name)) << c.name;
        TlsPair pair(server, make_context(test_settings(name), tls::Role::client));
        // The handshake succeeds in every case, as the trusted authority signed each certificate;
        // only peer_name() turns a name away, by being empty.
        ASSERT_TRUE(pair.shake_hands()) << pair.server_reason << " / " << pair.client_reason;
        EXPECT_EQ(pair.server_session->peer_name(), c.seen) << "case " << file;
    }
}

// The certificates a context's handshakes share (its own, its authority's)
// are read by many handshakes at once from their very first use: nothing of
// them may be filled in lazily by whichever handshake comes first
// (ThreadSanitizer reports the race when it is).
TEST(TlsSocket, TheFirstHandshakesOfNewContextsMayRunAtOnce) {
    constexpr int rounds = 10, handshakes_at_once = 8;
    // Only a context's first handshakes can expose something filled in late, so each round makes
    // new contexts.
    for (int round = 0; round < rounds; ++round) {
        const auto server = server_context();
        const auto client = alice_context();
        std::vector<std::unique_ptr<TlsPair>> pairs;
        // All pairs exist before the first handshake starts, so the eight begin close together,
        // with two threads each. The vector no longer grows after this, which keeps the references
        // taken by the threads valid.
        for (int i = 0; i < handshakes_at_once; ++i) pairs.push_back(std::make_unique<TlsPair>(server, client));
        std::vector<std::thread> shaking;
        for (auto& pair : pairs) shaking.emplace_back([&pair] { EXPECT_TRUE(pair->shake_hands()); });
        for (auto& thread : shaking) thread.join();
    }
}
