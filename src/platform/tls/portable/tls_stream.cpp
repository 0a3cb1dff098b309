/*
 * Runs OpenSSL over a non-blocking socket through a custom BIO whose callbacks make one socket
 * attempt each and flag a retry when it would block. Stream::make joins the BIO to a new SSL
 * object, and for a client also sets the expected peer name and any remembered session. Handshake,
 * read and write then share one pattern: empty the thread's OpenSSL error queue, make the call,
 * and let failed() turn a non-positive result into errno, need_ and failure_. The caller waits as
 * need() says and repeats the call.
 */
#include "platform/tls/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/socket/tcp_socket.h"

namespace platform::tls {
namespace {

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE when
// the peer has gone, and waits when the script made the socket blocking;
// this one moves only what the socket takes or holds now, whatever its mode.
int socket_of(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// Stale retry flags must go first: OpenSSL reads them to tell "try again" from a real end or
// error. A result of 0 or a hard error therefore leaves them clear.
int finish_io(BIO* bio, ssize_t result, bool writing) {
    BIO_clear_retry_flags(bio);
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (writing) BIO_set_retry_write(bio);
        else BIO_set_retry_read(bio);
    }
    return static_cast<int>(result);
}

int write_socket(BIO* bio, const char* bytes, int count) {
    return finish_io(bio, platform::socket_send_now(socket_of(bio), bytes, static_cast<size_t>(count)), true);
}

int read_socket(BIO* bio, char* buffer, int count) {
    return finish_io(bio, platform::socket_receive_now(socket_of(bio), buffer, static_cast<size_t>(count)), false);
}

// OpenSSL flushes after its handshake messages and takes anything but a positive answer as
// failure; nothing is buffered here, so flush simply succeeds.
long control_socket(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int create_socket_bio(BIO* bio) {
    // OpenSSL refuses reads and writes on a BIO not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socket_method() {
    // Built once, on first use, and shared by the BIOs of all streams.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vokserver socket");
        BIO_meth_set_write(made, write_socket);
        BIO_meth_set_read(made, read_socket);
        BIO_meth_set_ctrl(made, control_socket);
        BIO_meth_set_create(made, create_socket_bio);
        return made;
    }();
    return method;
}

bool is_address(const std::string& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

// The server's certificate must carry `name`, as a host name or an address;
// a host name is also sent, for servers that hold several certificates.
void expect_server_name(SSL* ssl, const std::string& name) {
    if (is_address(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
        return;
    }
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
}

}  // namespace

std::unique_ptr<Stream> Stream::make(std::shared_ptr<Context> context, int socket, const std::string& host, int port) {
    SSL* ssl = SSL_new(context->native());
    BIO* bio = ssl ? BIO_new(socket_method()) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    // The SSL object now owns the BIO, passed for both directions. The BIO has no destroy
    // callback, so freeing it leaves the socket open for the caller to close.
    SSL_set_bio(ssl, bio, bio);
    if (context->role() == Role::server) {
        SSL_set_accept_state(ssl);
        return std::unique_ptr<Stream>(new Stream(std::move(context), ssl, ""));
    }
    SSL_set_connect_state(ssl);
    expect_server_name(ssl, context->server_name().empty() ? host : context->server_name());
    std::string server = host + ":" + std::to_string(port);
    if (SSL_SESSION* session = context->remembered_session(server)) {
        SSL_set_session(ssl, session);
        // Drops the reference remembered_session gave; the SSL object holds its own.
        SSL_SESSION_free(session);
    }
    return std::unique_ptr<Stream>(new Stream(std::move(context), ssl, std::move(server)));
}

// The stream's remembered-session key is what the context's new-session
// callback files a session under.
Stream::Stream(std::shared_ptr<Context> context, SSL* ssl, std::string server)
    : context_(std::move(context)), ssl_(ssl), server_(std::move(server)) {
    SSL_set_app_data(ssl_, &server_);
}

// Runs before the members are destroyed, so server_ and context_ outlive the SSL object that
// points to them.
Stream::~Stream() { SSL_free(ssl_); }

int Stream::handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    return result == 1 ? 1 : failed(result);
}

int Stream::read(void* buffer, int count) {
    ERR_clear_error();
    const int result = SSL_read(ssl_, buffer, count);
    return result > 0 ? result : failed(result);
}

int Stream::write(const void* bytes, int count) {
    ERR_clear_error();
    const int result = SSL_write(ssl_, bytes, count);
    // May be less than count, since partial writes are enabled; the caller sends the rest.
    return result > 0 ? result : failed(result);
}

int Stream::failed(int result) {
    // Taken first, because the OpenSSL calls below may change errno.
    const int saved_errno = errno;
    switch (SSL_get_error(ssl_, result)) {
        // The direction is OpenSSL's, not the caller's: a write may have to wait for readable, as
        // during a handshake.
        case SSL_ERROR_WANT_READ:
            need_ = Need::readable;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_WANT_WRITE:
            need_ = Need::writable;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL:
            // With an empty queue the socket's errno decides: ECONNRESET is passed on as it is,
            // while 0 or EAGAIN explains nothing and ends as EPROTO below.
            if (ERR_peek_error() == 0) {
                // The socket's own error, or its end in the middle of a handshake.
                if (saved_errno == 0 || saved_errno == EAGAIN) break;
                failure_ = std::strerror(saved_errno);
                errno = saved_errno;
                return -1;
            }
            break;
        default:
            break;
    }
    failure_ = describe_failure();
    errno = EPROTO;
    return -1;
}

std::string Stream::describe_failure() const {
    std::string reason = ERR_peek_error() != 0 ? last_error_text() : "connection closed by the peer";
    const long verified = SSL_get_verify_result(ssl_);
    // A rejected certificate adds its cause, as in "certificate verify failed: certificate has
    // expired".
    if (verified != X509_V_OK) reason += std::string(": ") + X509_verify_cert_error_string(verified);
    return reason;
}

std::string Stream::peer_name() const {
    X509* certificate = SSL_get0_peer_certificate(ssl_);
    // The verify result is also X509_V_OK when the peer sent no certificate, hence the separate
    // null test.
    if (!certificate || !SSL_is_init_finished(ssl_) || SSL_get_verify_result(ssl_) != X509_V_OK) return "";
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return "";
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) return "";
    std::string name(reinterpret_cast<char*>(text), static_cast<size_t>(length));
    OPENSSL_free(text);
    return name;
}

// Counts bytes not yet decrypted too. Read-ahead can empty the socket into OpenSSL, so waiting on
// the socket alone could stall with data at hand.
bool Stream::holds_bytes() const { return SSL_has_pending(ssl_) == 1; }

bool Stream::resumed() const { return SSL_session_reused(ssl_) == 1; }

void Stream::say_goodbye() {
    if (!SSL_is_init_finished(ssl_)) return;
    ERR_clear_error();
    // One call sends the goodbye without waiting for the peer's; its result is ignored, and errors
    // are cleared so that they don't linger on this thread.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace platform::tls
