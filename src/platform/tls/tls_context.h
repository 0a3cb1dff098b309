#pragma once
// TLS configurations made with OpenSSL: our certificate and key, the
// authority peers must be signed by, TLS 1.2 and 1.3 only. A client context
// keeps the last resumable session of each server it spoke to.
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace platform::tls {

struct Settings {
    std::string certificate;  // PEM file: our certificate, optionally followed by its chain
    std::string key;          // PEM file: its private key
    std::string ca;           // PEM file: the authority a peer's certificate must be signed by
    // Server: a client without a certificate is refused (one it presents is
    // always verified).
    bool require_peer_certificate = true;
    // Client: the name the server's certificate must carry; empty: the host
    // the script connected to.
    std::string server_name;
};

enum class Role { server, client };

class Context {
public:
    // Null, with *error saying which file or setting failed, when the
    // settings cannot be used for `role`.
    static std::shared_ptr<Context> make(const Settings& settings, Role role, std::string* error);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    SSL_CTX* native() const { return context_; }
    Role role() const { return role_; }
    const std::string& server_name() const { return server_name_; }

    // Client sessions for resumption, kept under the server's "host:port";
    // remembered_session gives a new reference (or null).
    SSL_SESSION* remembered_session(const std::string& server);
    void remember_session(const std::string& server, SSL_SESSION* session);

private:
    Context(SSL_CTX* context, Role role, std::string server_name);
    struct Sessions;
    SSL_CTX* context_;
    Role role_;
    std::string server_name_;
    std::unique_ptr<Sessions> sessions_;
};

// The reason OpenSSL gave for its last failure on this thread, as a short
// text (its error queue is cleared).
std::string last_error_text();

// Starts OpenSSL for the process, without its clean-up at exit: detached
// threads (pool, script and handshake threads) may still be inside OpenSSL
// while the process ends, and the clean-up would free what they use. Called
// once at start-up, before anything else uses OpenSSL.
void start_library();

// Frees what OpenSSL keeps for the calling thread (its error queue, its
// random generators). Every thread calls it as it ends: an OpenSSL linked
// statically on Windows cannot see a thread end, and would keep it for ever.
void release_thread_state();

}  // namespace platform::tls
