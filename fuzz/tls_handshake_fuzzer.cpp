// Feeds arbitrary bytes to a TLS server's handshake and record path, as a
// caller would send them before closing, and checks that
// - the handshake ends (failing, or completing and then reading the rest)
//   within its deadline, whatever the bytes,
// - the reason it gives is OpenSSL's own text: printable, and never the
//   peer's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/socket_layer.h"
#include "net/socket_table.h"
#include "net/tls_socket.h"
#include "platform/tls/tls_stream.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::shared_ptr<platform::tls::Context> server_context() {
    static const std::shared_ptr<platform::tls::Context> context = [] {
        char pattern[] = "/tmp/vok-tls-fuzz-XXXXXX";
        const std::string dir = mkdtemp(pattern);
        const std::string command = "bash " VOK_SOURCE_DIR "/scripts/make-certs.sh " + dir + " >/dev/null";
        require(std::system(command.c_str()) == 0);
        // A plain array: it outlives the strings destroyed before atexit handlers run.
        static char removal[64];
        std::snprintf(removal, sizeof removal, "rm -rf %s", dir.c_str());
        std::atexit([] { require(std::system(removal) == 0); });
        platform::tls::Settings settings;
        settings.certificate = dir + "/server.crt";
        settings.key = dir + "/server.key";
        settings.ca = dir + "/ca.crt";
        std::string error;
        auto made = platform::tls::Context::make(settings, platform::tls::Role::server, &error);
        require(made != nullptr);
        return made;
    }();
    return context;
}

bool printable(const std::string& text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int ends[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const int server = ends[0], peer = ends[1];
    socket_table::adopt(server);
    // The socket's buffer holds the whole input: it is sent before the handshake starts.
    require(send(peer, data, size, MSG_DONTWAIT) == static_cast<ssize_t>(size) || size == 0);
    shutdown(peer, SHUT_WR);
    auto session = std::make_shared<TlsSocket>(platform::tls::Stream::make(server_context(), server));
    socket_table::set_tls(server, session);
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    if (session->handshake(server, start + std::chrono::seconds(5), &reason)) {
        char buffer[256];
        while (net_recv_bytes(server, buffer, sizeof buffer) > 0) {
        }
    } else {
        require(!reason.empty() && printable(reason));
        require(reason != "handshake timed out");
    }
    net_close_socket(server);
    close(peer);
    return 0;
}
