#pragma once
// A popup menu in the form com.canonical.dbusmenu gives it: item 0 is the
// root, items 1 to n are the menu's items in order. Only labels are kept:
// every item is an enabled text item.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The item's text with its mnemonic marked the desktop's way: "&File" is
// "_File", "&&" is "&", and an underscore of the text is doubled.
std::string menu_label(const std::string& text);

struct MenuLayout {
    std::vector<std::string> labels;  // of items 1 to n
    uint32_t revision = 1;

    bool has_item(int32_t id) const { return id >= 0 && static_cast<size_t>(id) <= labels.size(); }
};

// The replies to GetLayout, GetGroupProperties and GetProperty; each reads
// the call's arguments itself. An unknown item is an InvalidArgs error.
int reply_layout(sd_bus_message* call, const MenuLayout& layout, sd_bus_error* error);
int reply_group_properties(sd_bus_message* call, const MenuLayout& layout);
int reply_property(sd_bus_message* call, const MenuLayout& layout, sd_bus_error* error);

}  // namespace platform
