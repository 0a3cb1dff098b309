// The Windows build has no TLS library yet: no context can be made, so
// net_TLS fails as it does for certificates that cannot be loaded, with the
// reason below, and no socket ever gets a TLS stream.
#include "platform/tls/tls_context.h"
#include "platform/tls/tls_stream.h"

namespace platform::tls {

namespace {

const char* const unavailable = "TLS is not available in the Windows build";

}  // namespace

struct Context::Sessions {};

std::string last_error_text() { return unavailable; }

std::shared_ptr<Context> Context::make(const Settings&, Role, std::string* error) {
    *error = unavailable;
    return nullptr;
}

Context::~Context() = default;

SSL_SESSION* Context::remembered_session(const std::string&) { return nullptr; }

void Context::remember_session(const std::string&, SSL_SESSION*) {}

// Without a context there is no stream: make fails, and the members below
// are never reached.
std::unique_ptr<Stream> Stream::make(std::shared_ptr<Context>, int, const std::string&, int) { return nullptr; }

Stream::~Stream() = default;

int Stream::handshake() { return -1; }

int Stream::read(void*, int) { return -1; }

int Stream::write(const void*, int) { return -1; }

bool Stream::holds_bytes() const { return false; }

std::string Stream::peer_name() const { return std::string(); }

bool Stream::resumed() const { return false; }

void Stream::say_goodbye() {}

}  // namespace platform::tls
