/*
 * Holds the process-wide TLS contexts that new servers and client connections pick up. Configuring
 * builds the contexts first and then puts them in place together under the mutex, so a failed
 * build leaves the previous settings in force. Readers get shared pointers, so a replaced context
 * lives until its last holder lets go.
 */
#include "net/tls_config.h"

#include "platform/sync/mutex.h"
#include "platform/sync/never_destroyed.h"

namespace {

struct Configuration {
    platform::Mutex mutex;
    bool configured VOK_GUARDED_BY(mutex) = false;
    std::shared_ptr<platform::tls::Context> server VOK_GUARDED_BY(mutex);
    std::shared_ptr<platform::tls::Context> client VOK_GUARDED_BY(mutex);
};

// Never destroyed: server threads may still hold contexts while the process exits.
Configuration& configuration() {
    static platform::NeverDestroyed<Configuration> instance;
    return *instance;
}

}  // namespace

// Null settings skip both builds and turn TLS off. Settings without a certificate give only a
// client context: configured is then true with a null server context, the pair on which net_Server
// refuses to start.
bool net_tls_configure(const platform::tls::Settings* settings, std::string* error) {
    std::shared_ptr<platform::tls::Context> server, client;
    if (settings) {
        client = platform::tls::Context::make(*settings, platform::tls::Role::client, error);
        if (!client) return false;
        if (!settings->certificate.empty()) {
            server = platform::tls::Context::make(*settings, platform::tls::Role::server, error);
            if (!server) return false;
        }
    }
    platform::MutexLock guard(configuration().mutex);
    configuration().configured = settings != nullptr;
    configuration().server = std::move(server);
    configuration().client = std::move(client);
    return true;
}

bool net_tls_configured() {
    platform::MutexLock guard(configuration().mutex);
    return configuration().configured;
}

std::shared_ptr<platform::tls::Context> net_tls_server_context() {
    platform::MutexLock guard(configuration().mutex);
    return configuration().server;
}

std::shared_ptr<platform::tls::Context> net_tls_client_context() {
    platform::MutexLock guard(configuration().mutex);
    return configuration().client;
}
