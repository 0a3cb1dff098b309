#pragma once
// The process's TLS configuration: servers started and client connections
// made after it is set speak TLS with it; cleared, they are plain again.
#include <memory>
#include <string>

#include "platform/tls/tls_context.h"

// Sets the configuration (null clears it); false, with the previous one
// kept and *error saying why, when the settings cannot be used.
bool net_tls_configure(const platform::tls::Settings* settings, std::string* error);
// Null when TLS is off; the server's is null too when no certificate is set.
bool net_tls_configured();
std::shared_ptr<platform::tls::Context> net_tls_server_context();
std::shared_ptr<platform::tls::Context> net_tls_client_context();
