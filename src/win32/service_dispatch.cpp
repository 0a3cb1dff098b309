#include "win32/win32_library.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/lua_gil.h"
#include "host/script_api.h"
#include "host/script_callback.h"
#include "platform/service/service_dispatcher.h"
#include "platform/signal/one_shot_signal.h"

namespace {

// The service's name: a copy of each RegisterServiceCtrlHandler argument,
// earlier copies kept.
const char* service_name = nullptr;

std::atomic<void*> service_status_handle{nullptr};

int push_control(lua_State* coroutine, const void* control) {
    lua_pushnumber(coroutine, *static_cast<const uint32_t*>(control));
    return 1;
}

void service_ctrl_handler(uint32_t control) {
    script_callback(&control, "serviceCB", push_control, &control, "serviceCb error : ");
}

void service_main(int argc, char** argv) {
    if (argc == 0) return;
    void* status = platform::service_register_control_handler(argv[0], service_ctrl_handler);
    service_status_handle = status;
    if (!status) return;
    platform::service_report_status(status, platform::service_state_running);
}

int RegisterServiceCtrlHandler(lua_State* L) {
    const char* name = arg_text(L, 1);
    service_name = strdup(name ? name : "");
    without_lua_gil([] {
        const int result = platform::service_dispatcher_run(service_name, service_main);
        std::fprintf(stderr, "StartServiceCtrlDispatcher returns %d\n", result);
    });
    return 0;
}

// Returns its last argument when running as a service.
int SetServiceStatus(lua_State* L) {
    void* status = service_status_handle;
    if (!status) return 0;
    platform::service_report_status(status, static_cast<uint32_t>(arg_int(L, 1)));
    return return_last_argument(L);
}

// systemd asks a service to stop with SIGTERM: while the dispatcher runs, that
// is the stop control rather than a stop request for the listening server.
bool take_stop_request(int) { return platform::service_post_control(platform::service_control_stop); }

}  // namespace

const luaL_Reg service_dispatch_functions[] = {
    {"SetServiceStatus", SetServiceStatus},
    {"RegisterServiceCtrlHandler", RegisterServiceCtrlHandler},
    {nullptr, nullptr},
};

void service_dispatch_take_sigterm() { platform::intercept_external_signal(SIGTERM, take_stop_request); }
