#pragma once
// One TLS session over a connected socket. Its calls never block: each moves
// what the socket takes or holds now and otherwise says what it waits for,
// so the caller waits outside whatever serialises the stream's use. Nothing
// it sends raises SIGPIPE.
#include <memory>
#include <string>

#include "platform/tls/tls_context.h"

typedef struct ssl_st SSL;

namespace platform::tls {

// What a call that could not go on waits for on the socket.
enum class Need { readable, writable };

class Stream {
public:
    // A server's stream for an accepted socket, or a client's for a
    // connected one (`host` and `port` name the server: its certificate must
    // carry the context's server name, or else `host`, and its session is
    // remembered under them for resumption). Null when OpenSSL has no memory.
    static std::unique_ptr<Stream> make(std::shared_ptr<Context> context, int socket, const std::string& host = "",
                                        int port = 0);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Each returns like recv or send on a non-blocking socket: the bytes
    // moved (handshake: 1 once done), 0 when the peer ended the stream, or -1
    // with errno EAGAIN (wait for need()), EPROTO (failure() says why) or the
    // socket's own error. A client's first read or write also shakes hands.
    int handshake();
    int read(void* buffer, int count);
    int write(const void* bytes, int count);
    Need need() const { return need_; }
    // True while bytes from the socket wait in the stream, read or not yet.
    bool holds_bytes() const;
    const std::string& failure() const { return failure_; }

    // The subject common name of the peer's verified certificate; empty when
    // there is none or the handshake has not finished.
    std::string peer_name() const;
    bool resumed() const;
    // Tells the peer the stream ends, if the socket takes it at once.
    void say_goodbye();

private:
    Stream(std::shared_ptr<Context> context, SSL* ssl, std::string server);
    int failed(int result);
    std::string describe_failure() const;

    std::shared_ptr<Context> context_;
    SSL* ssl_;
    std::string server_;  // client: "host:port", the key of its remembered session
    Need need_ = Need::readable;
    std::string failure_;
};

}  // namespace platform::tls
