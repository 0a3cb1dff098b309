#pragma once
// A popup menu in the form com.canonical.dbusmenu gives it: item 0 is the
// root, items 1 to n are the menu's items in order. Only labels are kept:
// the items are text items, all enabled or all disabled.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The item's text with its mnemonic marked the desktop's way: "&File" is
// "_File", "&&" is "&", and an underscore of the text is doubled.
std::string menu_label(const std::string& text);

struct MenuLayout {
    std::vector<std::string> labels;  // of items first_id, first_id + 1, ...
    bool enabled = true;
    uint32_t revision = 1;
    // Each layout numbers its items afresh, so that a tray never takes an
    // item of one layout for an item of another.
    int32_t first_id = 1;

    // The item's index in `labels`, or -1 (the root too).
    int index_of(int32_t id) const {
        return id >= first_id && id - first_id < static_cast<int64_t>(labels.size()) ? id - first_id : -1;
    }
    bool has_item(int32_t id) const { return id == 0 || index_of(id) >= 0; }
};

// Makes the texts, as enabled items numbered afresh, the next revision;
// false, with nothing changed, when they are the layout already.
bool menu_layout_replace(MenuLayout& layout, const std::vector<std::string>& texts);

using MenuIds = std::vector<int32_t>;

// Reads an array of item ids, the call's next argument.
int read_menu_ids(sd_bus_message* call, MenuIds& ids);
// Replies with arrays of item ids.
int reply_menu_ids(sd_bus_message* call, const std::vector<MenuIds>& arrays);

// The replies to GetLayout, GetGroupProperties and GetProperty; each reads
// the call's arguments itself. An unknown item is an InvalidArgs error.
int reply_layout(sd_bus_message* call, const MenuLayout& layout, sd_bus_error* error);
int reply_group_properties(sd_bus_message* call, const MenuLayout& layout);
int reply_property(sd_bus_message* call, const MenuLayout& layout, sd_bus_error* error);

}  // namespace platform
