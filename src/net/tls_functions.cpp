// net_TLS and net_PeerName: encrypted and authenticated connections for
// scripts (extensions).
#include <cstdio>
#include <string>

#include "host/script_api.h"
#include "net/net_library.h"
#include "net/socket_table.h"
#include "net/tls_config.h"
#include "net/tls_socket.h"

namespace {

// The option texts as the script's table holds them; null when absent.
struct TlsOptions {
    const char* certificate;
    const char* key;
    const char* ca;
    const char* server_name;
    bool require_peer_certificate;
};

// Fields are read raw, so that no metamethod runs (or raises) here.
const char* text_field(lua_State* L, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, 1);
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    lua_pop(L, 1);  // the table keeps the string referenced
    return text;
}

TlsOptions read_options(lua_State* L) {
    TlsOptions options{text_field(L, "certificate"), text_field(L, "key"), text_field(L, "ca"),
                       text_field(L, "server_name"), true};
    lua_pushstring(L, "require_peer_certificate");
    lua_rawget(L, 1);
    if (lua_isboolean(L, -1)) options.require_peer_certificate = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return options;
}

// Applies the options (or, null, turns TLS off); the error text, empty on success.
std::string configure(const TlsOptions* options) {
    std::string error;
    if (!options) {
        net_tls_configure(nullptr, &error);
        return error;
    }
    platform::tls::Settings settings;
    settings.certificate = options->certificate ? options->certificate : "";
    settings.key = options->key ? options->key : "";
    settings.ca = options->ca ? options->ca : "";
    settings.server_name = options->server_name ? options->server_name : "";
    settings.require_peer_certificate = options->require_peer_certificate;
    net_tls_configure(&settings, &error);
    return error;
}

// Copies the error into `out` so that no string object is alive while Lua runs.
bool apply(const TlsOptions* options, char* out, size_t size) {
    const std::string error = configure(options);
    std::snprintf(out, size, "%s", error.c_str());
    return error.empty();
}

// An extension: net_TLS{certificate=, key=, ca=, require_peer_certificate=,
// server_name=} sets the TLS configuration of later servers and connections;
// net_TLS() turns TLS off again. Returns true, or nil and the reason.
int net_TLS(lua_State* L) {
    char error[512];
    bool applied = false;
    if (lua_istable(L, 1)) {
        const TlsOptions options = read_options(L);
        applied = apply(&options, error, sizeof error);
    } else if (lua_isnoneornil(L, 1)) {
        applied = apply(nullptr, error, sizeof error);
    } else {
        std::snprintf(error, sizeof error, "net_TLS takes a table of options, or nothing");
    }
    lua_settop(L, 0);
    if (applied) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, error);
    return 2;
}

// The name of the certificate the peer on `socket` proved; empty when there is none.
std::string peer_name(int32_t socket) {
    const SocketUse use(socket);
    return use && use.tls() ? use.tls()->peer_name() : std::string();
}

// An extension: net_PeerName(socket) is the subject common name of the
// certificate the peer proved, whole, or nil for a plain socket or a peer
// without one (or with one whose name cannot stand for a name).
int net_PeerName(lua_State* L) {
    const std::string name = peer_name(arg_int(L, 1));
    lua_settop(L, 0);
    if (name.empty()) lua_pushnil(L);
    else lua_pushlstring(L, name.data(), name.size());
    return 1;
}

}  // namespace

const luaL_Reg tls_functions[] = {
    {"net_TLS", net_TLS},
    {"net_PeerName", net_PeerName},
    {nullptr, nullptr},
};
