// Icons in the taskbar's notification area through the shell, each in the
// record's first, 64-character-tip form. The shell finds an icon by its
// window and identifier, so nothing is kept here.
#include "platform/desktop/notification_area.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

namespace platform {
namespace {

NOTIFYICONDATAA icon_record(WindowHandle window, uint32_t identifier) {
    NOTIFYICONDATAA record{};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = reinterpret_cast<HWND>(window);
    record.uID = identifier;
    return record;
}

void copy_tip(NOTIFYICONDATAA& record, const char* tip) {
    std::strncpy(record.szTip, tip ? tip : "", 63);
    record.szTip[63] = 0;
}

// A new icon for every add, never destroyed: the shell may still show it.
HICON native_icon(const MonochromeIcon* image) {
    if (!image) return nullptr;
    return CreateIcon(GetModuleHandleA(nullptr), image->width, image->height, 1, 1, image->and_mask.data(),
                      image->xor_mask.data());
}

}  // namespace

bool notification_icon_add(WindowHandle window, uint32_t identifier, uint32_t callback_message,
                           const MonochromeIcon* image, const char* tip) {
    if (!window_exists(window)) return false;
    NOTIFYICONDATAA record = icon_record(window, identifier);
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = callback_message;
    record.hIcon = native_icon(image);
    copy_tip(record, tip);
    return Shell_NotifyIconA(NIM_ADD, &record);
}

bool notification_icon_set_tip(WindowHandle window, uint32_t identifier, const char* tip) {
    NOTIFYICONDATAA record = icon_record(window, identifier);
    record.uFlags = NIF_TIP;
    copy_tip(record, tip);
    return Shell_NotifyIconA(NIM_MODIFY, &record);
}

bool notification_icon_remove(WindowHandle window, uint32_t identifier) {
    NOTIFYICONDATAA record = icon_record(window, identifier);
    return Shell_NotifyIconA(NIM_DELETE, &record);
}

}  // namespace platform
