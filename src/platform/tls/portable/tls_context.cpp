#include "platform/tls/tls_context.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <map>

#include "platform/sync/mutex.h"

namespace platform::tls {

// Bounds the memory a client that speaks to very many servers keeps.
constexpr size_t max_remembered_sessions = 1024;

struct Context::Sessions {
    platform::Mutex mutex;
    std::map<std::string, SSL_SESSION*> by_server VOK_GUARDED_BY(mutex);

    ~Sessions() {
        platform::MutexLock guard(mutex);
        for (auto& entry : by_server) SSL_SESSION_free(entry.second);
    }
};

namespace {

// Every server connection shares this context name, which resumed sessions
// of verified clients need.
const unsigned char session_context[] = "vokserver";

bool fail(std::string* error, const std::string& what) {
    *error = what + ": " + last_error_text();
    return false;
}

bool load_identity(SSL_CTX* context, const Settings& settings, std::string* error) {
    if (settings.certificate.empty() != settings.key.empty()) {
        *error = "a certificate needs its key, and a key its certificate";
        return false;
    }
    if (settings.certificate.empty()) return true;
    if (SSL_CTX_use_certificate_chain_file(context, settings.certificate.c_str()) != 1)
        return fail(error, "cannot use certificate " + settings.certificate);
    if (SSL_CTX_use_PrivateKey_file(context, settings.key.c_str(), SSL_FILETYPE_PEM) != 1)
        return fail(error, "cannot use key " + settings.key);
    if (SSL_CTX_check_private_key(context) != 1) return fail(error, "key does not match certificate");
    return true;
}

bool load_authority(SSL_CTX* context, const Settings& settings, Role role, std::string* error) {
    if (!settings.ca.empty()) {
        if (SSL_CTX_load_verify_locations(context, settings.ca.c_str(), nullptr) != 1)
            return fail(error, "cannot use CA " + settings.ca);
        if (role == Role::server) SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(settings.ca.c_str()));
        return true;
    }
    if (role == Role::server && settings.require_peer_certificate) {
        *error = "requiring peer certificates needs a CA";
        return false;
    }
    // A client without a CA of its own trusts the system's authorities.
    if (role == Role::client) SSL_CTX_set_default_verify_paths(context);
    return true;
}

// A client's new session is filed under the server its stream names (the
// stream's application data, tls_stream.cpp) in the context's own store.
int remember_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* context = static_cast<Context*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const auto* server = static_cast<const std::string*>(SSL_get_app_data(ssl));
    if (context && server) context->remember_session(*server, session);
    return 0;
}

// OpenSSL fills a certificate's cache of its extensions on first use, and two
// threads that do so at once write the cache while the other reads it. The
// certificates every handshake shares (the context's own and its
// authorities) are filled here, before any handshake thread sees them.
void fill_certificate_caches(SSL_CTX* context) {
    if (X509* own = SSL_CTX_get0_certificate(context)) X509_check_purpose(own, -1, 0);
    STACK_OF(X509)* chain = nullptr;
    if (SSL_CTX_get0_chain_certs(context, &chain) == 1)
        for (int i = 0; i < sk_X509_num(chain); ++i) X509_check_purpose(sk_X509_value(chain, i), -1, 0);
    STACK_OF(X509_OBJECT)* authorities = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(authorities); ++i)
        if (X509* authority = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(authorities, i)))
            X509_check_purpose(authority, -1, 0);
}

void configure_role(SSL_CTX* context, const Settings& settings, Role role) {
    if (role == Role::client) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(context, remember_new_session);
        return;
    }
    // Without a CA no client certificate is asked for.
    int verify = settings.ca.empty() ? SSL_VERIFY_NONE : SSL_VERIFY_PEER;
    if (settings.require_peer_certificate) verify |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_CTX_set_verify(context, verify, nullptr);
    SSL_CTX_set_session_id_context(context, session_context, sizeof session_context - 1);
    SSL_CTX_set_num_tickets(context, 1);
}

}  // namespace

std::string last_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    // A failing system call (a file that cannot be opened) carries its errno.
    if (ERR_SYSTEM_ERROR(code)) return std::strerror(ERR_GET_REASON(code));
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "error " + std::to_string(code);
}

void start_library() { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); }

void release_thread_state() { OPENSSL_thread_stop(); }

std::shared_ptr<Context> Context::make(const Settings& settings, Role role, std::string* error) {
    SSL_CTX* context = SSL_CTX_new(role == Role::server ? TLS_server_method() : TLS_client_method());
    if (!context) {
        fail(error, "cannot make a TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    // Sends hand over record by record and may be retried from a moved
    // buffer; a peer that closes without a TLS goodbye ends the stream as a
    // plain close does.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A record is read with one receive, not two (its header, then its body);
    // the stream's reads come first and wait only when it holds nothing.
    SSL_CTX_set_read_ahead(context, 1);
    if (!load_identity(context, settings, error) || !load_authority(context, settings, role, error)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    configure_role(context, settings, role);
    fill_certificate_caches(context);
    std::shared_ptr<Context> made(new Context(context, role, settings.server_name));
    SSL_CTX_set_app_data(context, made.get());
    return made;
}

Context::Context(SSL_CTX* context, Role role, std::string server_name)
    : context_(context), role_(role), server_name_(std::move(server_name)), sessions_(new Sessions) {}

Context::~Context() { SSL_CTX_free(context_); }

SSL_SESSION* Context::remembered_session(const std::string& server) {
    platform::MutexLock guard(sessions_->mutex);
    auto found = sessions_->by_server.find(server);
    if (found == sessions_->by_server.end()) return nullptr;
    SSL_SESSION_up_ref(found->second);
    return found->second;
}

void Context::remember_session(const std::string& server, SSL_SESSION* session) {
    SSL_SESSION_up_ref(session);
    platform::MutexLock guard(sessions_->mutex);
    auto& by_server = sessions_->by_server;
    if (by_server.size() >= max_remembered_sessions && !by_server.count(server)) {
        for (auto& entry : by_server) SSL_SESSION_free(entry.second);
        by_server.clear();
    }
    SSL_SESSION*& slot = by_server[server];
    if (slot) SSL_SESSION_free(slot);
    slot = session;
}

}  // namespace platform::tls
