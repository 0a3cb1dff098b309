/*
 * Answers a desktop's questions about a popup menu over sd-bus. Each reply function reads the
 * call's arguments in their order, checks the ids against the layout, builds a reply and hands it
 * to send, which also releases it. The append functions nest: an item holds its properties and its
 * children, and the first negative result stops further appending and becomes the return value.
 * menu_layout_replace supplies the next layout these replies describe.
 */
#include "platform/desktop/linux/dbus/menu_layout.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

namespace platform {
namespace {

// A property's value is a text, or a boolean when `flag` is 0 or 1.
struct Property {
    std::string name;
    std::string text;
    int flag = -1;
};
using Properties = std::vector<Property>;
// The properties a call asks for: an empty list asks for all. Only names of
// properties an item can have are kept, once each, so that a call's cost
// does not grow with the names it sends.
struct Names {
    bool all = true;
    std::vector<std::string> known;
};
const char* const property_names[] = {"children-display", "label", "enabled"};

// The caller checks has_item first: for an unknown id index_of gives -1, which is no index into
// labels. The root also has index -1 and is therefore answered before the lookup.
Properties item_properties(const MenuLayout& layout, int32_t id) {
    if (id == 0) return {{"children-display", "submenu"}};
    const std::string& label = layout.labels[layout.index_of(id)];
    // Sent only when false, because an item that does not mention it counts as enabled in
    // dbusmenu.
    if (!layout.enabled) return {{"label", label}, {"enabled", "", 0}};
    return {{"label", label}};
}

bool is_property_name(const char* name) {
    return std::any_of(std::begin(property_names), std::end(property_names),
                       [name](const char* known) { return std::strcmp(known, name) == 0; });
}

// Reads the names one by one: sd-bus's own reading of a string array grows
// its list a string at a time, at a cost that grows with the square of the
// names a caller sends.
int read_names(sd_bus_message* call, Names& names) {
    int r = sd_bus_message_enter_container(call, 'a', "s");
    const char* name = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(call, "s", &name)) > 0) {
        // Any name ends "all", even an unknown one: a call that asks only for "icon-name" gets
        // items without properties, not with all of them.
        names.all = false;
        if (is_property_name(name) && !std::count(names.known.begin(), names.known.end(), name))
            names.known.emplace_back(name);
    }
    return r < 0 ? r : sd_bus_message_exit_container(call);
}

bool wanted(const Names& names, const std::string& name) {
    return names.all || std::find(names.known.begin(), names.known.end(), name) != names.known.end();
}

int append_value(sd_bus_message* m, const Property& property) {
    if (property.flag < 0) return sd_bus_message_append(m, "v", "s", property.text.c_str());
    return sd_bus_message_append(m, "v", "b", property.flag);
}

int append_properties(sd_bus_message* m, const MenuLayout& layout, int32_t id, const Names& names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const Property& property : item_properties(layout, id)) {
        // After an error the remaining rounds do nothing; the half-built message is then released
        // by send without being sent.
        if (r < 0 || !wanted(names, property.name)) continue;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", property.name.c_str());
        if (r >= 0) r = append_value(m, property);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// (id, properties, children), the children each a variant of the same form.
int append_item(sd_bus_message* m, const MenuLayout& layout, int32_t id, const Names& names, bool children) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = append_properties(m, layout, id, names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    // The nested call passes false for children, so the recursion ends one level down. Ids follow
    // position: with first_id 4, labels 0 and 1 are items 4 and 5.
    for (size_t child = 0; children && r >= 0 && child < layout.labels.size(); ++child) {
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = append_item(m, layout, layout.first_id + static_cast<int32_t>(child), names, false);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Takes over the reply and releases it whether or not it was sent; sd_bus_message_unref accepts
// the null that a failed creation leaves. A null bus stands for the one the reply belongs to.
int send(sd_bus_message* reply, int r) {
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int unknown_item(sd_bus_error* error, int32_t id) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

std::string menu_label(const std::string& text) {
    std::string label;
    for (size_t i = 0; i < text.size(); ++i) {
        // An ampersand at the very end marks nothing and stays: "Save &" is unchanged, while
        // "&&&Open_" gives "&_Open__".
        const bool marks = text[i] == '&' && i + 1 < text.size();
        if (marks && text[i + 1] == '&') {
            label += '&';
            ++i;
        } else {
            label += marks ? "_" : text[i] == '_' ? "__" : std::string(1, text[i]);
        }
    }
    return label;
}

bool menu_layout_replace(MenuLayout& layout, const std::vector<std::string>& texts) {
    std::vector<std::string> labels;
    for (const std::string& text : texts) labels.push_back(menu_label(text));
    // Equal labels in a disabled layout still count as a change, because the result is enabled.
    if (layout.enabled && labels == layout.labels) return false;
    // New ids start after the old ones: three labels from id 1 are followed by first_id 4. Where
    // the new ids would pass the int32_t range, numbering returns to 1; the sum is made in 64 bits
    // so that it cannot overflow before that test.
    const int64_t next_id = int64_t{layout.first_id} + static_cast<int64_t>(layout.labels.size());
    layout.first_id = next_id + static_cast<int64_t>(labels.size()) > INT32_MAX ? 1 : static_cast<int32_t>(next_id);
    layout.labels = std::move(labels);
    layout.enabled = true;
    ++layout.revision;
    return true;
}

int read_menu_ids(sd_bus_message* call, MenuIds& ids) {
    const void* items = nullptr;
    size_t size = 0;
    const int r = sd_bus_message_read_array(call, 'i', &items, &size);
    const auto* first = static_cast<const int32_t*>(items);
    // The size is in bytes, so 12 give three ids. They are copied because the array belongs to the
    // message.
    if (r >= 0) ids.assign(first, first + size / sizeof(int32_t));
    return r;
}

int reply_menu_ids(sd_bus_message* call, const std::vector<MenuIds>& arrays) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    for (const MenuIds& ids : arrays)
        if (r >= 0) r = sd_bus_message_append_array(reply, 'i', ids.data(), ids.size() * sizeof(int32_t));
    return send(reply, r);
}

int reply_layout(sd_bus_message* call, const MenuLayout& layout, sd_bus_error* error) {
    int32_t parent = 0, depth = 0;
    Names names;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r >= 0) r = read_names(call, names);
    if (r < 0) return r;
    if (!layout.has_item(parent)) return unknown_item(error, parent);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", layout.revision);
    // The menu has one level, so every depth but 0 gives the same children, -1 as well as 1.
    if (r >= 0) r = append_item(reply, layout, parent, names, parent == 0 && depth != 0);
    return send(reply, r);
}

int reply_group_properties(sd_bus_message* call, const MenuLayout& layout) {
    MenuIds ids;
    Names names;
    int r = read_menu_ids(call, ids);
    if (r >= 0) r = read_names(call, names);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (const int32_t id : ids) {
        // An unknown id is passed over and a repeated one is answered again; when none is known
        // the reply is an empty array.
        if (r < 0 || !layout.has_item(id)) continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = append_properties(reply, layout, id, names);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return send(reply, r);
}

int reply_property(sd_bus_message* call, const MenuLayout& layout, sd_bus_error* error) {
    int32_t id = 0;
    const char* name = nullptr;
    const int r = sd_bus_message_read(call, "is", &id, &name);
    if (r < 0) return r;
    if (!layout.has_item(id)) return unknown_item(error, id);
    for (const Property& property : item_properties(layout, id)) {
        if (property.name != name) continue;
        sd_bus_message* reply = nullptr;
        const int made = sd_bus_message_new_method_return(call, &reply);
        return send(reply, made < 0 ? made : append_value(reply, property));
    }
    // Also reached for a known property that the item does not carry now, such as "enabled" in an
    // enabled layout.
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, name);
}

}  // namespace platform
