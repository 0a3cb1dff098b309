// random_bytes, an extension: n bytes from the operating system's
// cryptographic random source, for what a script must make unguessable
// (tickets, file names).
#include <cmath>

#include "host/host_library.h"
#include "platform/random/system_random.h"

namespace {

constexpr int random_bytes_limit = 4096;

// random_bytes(n): a string of n random bytes, n a whole number from 0 to
// 4096; raises an error for any other n, or when the source fails.
int random_bytes(lua_State* L) {
    const lua_Number wanted = luaL_checknumber(L, 1);
    if (!(wanted >= 0 && wanted <= random_bytes_limit && std::floor(wanted) == wanted)) {
        return luaL_argerror(L, 1, "a whole number of bytes from 0 to 4096 expected");
    }
    const size_t length = static_cast<size_t>(wanted);
    unsigned char bytes[random_bytes_limit];
    const int failure = platform::system_random_bytes(bytes, length);
    if (failure != 0) return luaL_error(L, "random_bytes: the system's random source failed (%d)", failure);
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes), length);
    return 1;
}

}  // namespace

const luaL_Reg random_functions[] = {
    {"random_bytes", random_bytes},
    {nullptr, nullptr},
};
