"""A StatusNotifierWatcher and host for the tray tests, on the bus that
DBUS_SESSION_BUS_ADDRESS names. Runs under a Python that has the dbus and gi
modules (Debian's python3-dbus and python3-gi).

It reports on standard output, one JSON list a line:
  ["ready"]
  ["registered", service]      ["unregistered", service]
  ["signal", service, member]  for every signal an item sends
  ["menu signal", service, member, args...]  for every signal of an item's menu
and answers commands read from standard input, one JSON list a line:
  ["properties", service]            -> ["properties", {name: value}]
  ["call", service, method, args...] -> ["returned", method] or ["error", message]
  ["menu", service, method, args...] -> ["returned", method, result] or ["error", message]
                                        (a method of the menu that the item's Menu names)
With --hold it answers a registration only when told to:
  ["answer"] or ["refuse"]           -> ["answered"]
Byte arrays reach JSON as hexadecimal text."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
MENU_SIGNATURES = {"GetLayout": "iias", "GetGroupProperties": "aias", "GetProperty": "is", "Event": "isvu",
                   "EventGroup": "a(isvu)", "AboutToShow": "i", "AboutToShowGroup": "ai"}
PROPERTIES = "org.freedesktop.DBus.Properties"


def report(*fields):
    print(json.dumps(fields), flush=True)


def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, bool):
        return bool(value)
    if isinstance(value, int):
        return int(value)
    return str(value)


class Watcher(dbus.service.Object):
    def __init__(self, bus, hold):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus, self.hold = bus, hold
        self.held = None  # the reply and error callbacks of a registration not yet answered
        self.owners = {}  # registered service -> the unique name that owns it
        bus.add_signal_receiver(self.name_owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")
        bus.add_signal_receiver(self.item_signal, sender_keyword="sender", member_keyword="member",
                                interface_keyword="interface", path="/StatusNotifierItem")
        bus.add_signal_receiver(self.menu_signal, dbus_interface=MENU, sender_keyword="sender",
                                member_keyword="member")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender",
                         async_callbacks=("answer", "refuse"))
    def RegisterStatusNotifierItem(self, service, sender, answer, refuse):
        self.owners[str(service)] = str(sender)
        report("registered", str(service))
        if self.hold:
            self.held = (answer, refuse)
        else:
            answer()
            self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return {"RegisteredStatusNotifierItems": dbus.Array(list(self.owners), signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}[name]

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    def name_owner_changed(self, name, old_owner, new_owner):
        if str(name) in self.owners and not new_owner:
            del self.owners[str(name)]
            self.StatusNotifierItemUnregistered(name)
            report("unregistered", str(name))

    def item_signal(self, *args, sender=None, member=None, interface=None):
        for service, owner in self.owners.items():
            if owner == sender and interface in (ITEM, PROPERTIES):
                report("signal", service, str(member))

    def menu_signal(self, *args, sender=None, member=None):
        for service, owner in self.owners.items():
            if owner == sender:
                report("menu signal", service, str(member), *plain(args))

    def call_menu(self, item, service, method, args):
        path = item.Get(ITEM, "Menu", dbus_interface=PROPERTIES)
        if method == "EventGroup":
            args = [[tuple(event) for event in args[0]]]
        menu = self.bus.get_object(service, path)
        result = menu.get_dbus_method(method, MENU)(*args, signature=MENU_SIGNATURES[method])
        report("returned", method, plain(result))

    def command(self, name, service=None, *args):
        if name in ("answer", "refuse"):
            answer, refuse = self.held
            answer() if name == "answer" else refuse(dbus.DBusException("refused by the test"))
            report("answered")
            return
        try:
            item = self.bus.get_object(service, "/StatusNotifierItem")
            if name == "properties":
                report("properties", plain(item.GetAll(ITEM, dbus_interface=PROPERTIES, byte_arrays=True)))
            elif name == "flood":
                # `count` Activate calls without waiting for replies, then one
                # that waits: the item answers in order, so all have arrived.
                for _ in range(args[0]):
                    item.Activate(dbus.Int32(1), dbus.Int32(1), dbus_interface=ITEM, ignore_reply=True)
                item.Activate(dbus.Int32(1), dbus.Int32(1), dbus_interface=ITEM)
                report("returned", "flood")
            elif name == "menu":
                self.call_menu(item, service, args[0], args[1:])
            else:
                method, args = args[0], [dbus.Int32(a) if isinstance(a, int) else a for a in args[1:]]
                getattr(item, method)(*args, dbus_interface=ITEM)
                report("returned", method)
        except dbus.DBusException as failure:
            report("error", str(failure))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, "--hold" in sys.argv)
    bus.request_name(WATCHER)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        watcher.command(*json.loads(line))
        return True
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    report("ready")
    loop.run()


if __name__ == "__main__":
    main()
