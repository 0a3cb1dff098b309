"""Tray icons as StatusNotifierItems on a private session bus, with a watcher
and host of the test's own (status_notifier_host.py) and no X display; and
the fallback to the X11 system tray when no watcher is on the bus."""
import contextlib
import os
import unittest

from desktop import VirtualDesktop
from harness import RunningScript, ScriptTestCase, resident_kib, wait_until
from session_bus import PrivateSessionBus, StatusNotifierHost

LEFT_DOWN, LEFT_UP, RIGHT_DOWN, RIGHT_UP, MIDDLE_DOWN, MIDDLE_UP = 0x201, 0x202, 0x204, 0x205, 0x207, 0x208
PATTERN_COLUMNS = (3, 11, 19, 27)
BLACK, WHITE = "ff000000", "ffffffff"

# Prints every tray message, then runs the action keyed by "identifier:mouse message", if any.
TRAY_LOG = '''
io.stdout:setvbuf("line")
actions = {}
function trayCB(window, message, wparam, lparam)
  print("trayCB", message, wparam, lparam)
  local action = message == 1025 and actions[wparam .. ":" .. lparam]
  if action then action(window) end
end
'''


def headless(env):
    return {k: v for k, v in env.items() if k not in ("DISPLAY", "XAUTHORITY")}


class StatusNotifierItems(ScriptTestCase):
    def start(self, env, source):
        return self.enterContext(RunningScript(self.script(TRAY_LOG + source), env=env))

    def test_items_register_show_their_state_and_turn_calls_into_clicks(self):
        long_tip = "a" * 60 + "bcdefghij"
        go = os.path.join(self.directory, "go")
        with PrivateSessionBus() as bus, StatusNotifierHost(bus.env) as host:
            run = self.start(headless(bus.env), '''
                seven = TrayIconAdd("c", 7.9, nil, "%s")
                minus = TrayIconAdd("c", -1.5, nil, "minus one")
                print("added", tostring(seven), tostring(minus))
                actions["7:%d"] = function() TrayIconTip(seven, "abc") print("tip changed") end
                actions["7:%d"] = function() TrayIconRemove(seven) print("removed") end
                while not io.open("%s") do sleep(1) end
                print("looping")
                WinLoop()
                print("loop ended")
            ''' % (long_tip, LEFT_UP, RIGHT_UP, go))
            services = [host.expect("registered")[1] for _ in range(2)]
            run.wait_line(r"added\t.*")
            self.assertEqual(len(set(services)), 2)
            for service in services:
                self.assertRegex(service, r"^org\.kde\.StatusNotifierItem-%d-\d+$" % run.process.pid)
            items = {}
            for service in services:
                properties = host.properties(service)
                self.assertItemProperties(properties)
                items[properties["ToolTip"][2]] = service
            self.assertEqual(sorted(items), sorted([long_tip[:63], "minus one"]))
            seven, minus = items[long_tip[:63]], items["minus one"]

            # The calls wait in the thread's queue until the script runs WinLoop.
            host.call(seven, "Activate", 10, 20)
            host.call(minus, "Scroll", 3, "vertical")
            host.call(minus, "SecondaryActivate", 0, 0)
            open(go, "w").close()
            run.wait_line("looping")
            for wparam, lparam in ((7, LEFT_DOWN), (7, LEFT_UP)):
                run.wait_line(r"trayCB\t1025\t%d\t%d" % (wparam, lparam))
            run.wait_line("tip changed")
            for lparam in (MIDDLE_DOWN, MIDDLE_UP):
                run.wait_line(r"trayCB\t1025\t4294967295\t%d" % lparam)
            self.assertEqual(host.expect("signal", seven)[2], "NewToolTip")
            self.assertEqual(host.expect("signal", seven)[2], "PropertiesChanged")
            self.assertEqual(host.properties(seven)["ToolTip"][2], "abc")

            host.call(seven, "ContextMenu", 5, 5)
            for lparam in (RIGHT_DOWN, RIGHT_UP):
                run.wait_line(r"trayCB\t1025\t7\t%d" % lparam)
            run.wait_line("removed")
            host.expect("unregistered", seven)
            self.assertEqual(host.properties(minus)["ToolTip"][2], "minus one")

            # The bus going away ends the message loop, as a lost display does.
            bus.daemon.terminate()
            run.wait_line("loop ended")
            self.assertEqual(run.finish(), (0, ""))
            self.assertEqual([line for line in run.seen if line.startswith("trayCB\t1025")], [
                "trayCB\t1025\t%s" % m for m in ("7\t513", "7\t514", "4294967295\t519", "4294967295\t520",
                                                 "7\t516", "7\t517")])

    def test_a_flood_of_clicks_outside_the_message_loop_costs_bounded_memory(self):
        go = os.path.join(self.directory, "go")
        with PrivateSessionBus() as bus, StatusNotifierHost(bus.env) as host:
            run = self.start(headless(bus.env), '''
                clicks = 0
                function trayCB(window, message) if message == 1025 then clicks = clicks + 1 end end
                TrayIconAdd("c", 1, nil, "flooded")
                print("added")
                while not io.open("%s") do sleep(1) end
                os.remove("%s")
                local quit = TrayIconAdd("c", 2, nil, "quit")
                function trayCB(window, message, wparam)
                  if message ~= 1025 then return end
                  if wparam == 2 then print("clicks", clicks) TrayIconRemove(quit) os.exit(0) end
                  clicks = clicks + 1
                end
                WinLoop()
            ''' % (go, go))
            service = host.expect("registered")[1]
            run.wait_line("added")
            rss = []
            for _ in range(3):  # warm-up, then two floods of the same size
                host.flood(service, 50000)
                rss.append(resident_kib(run.process.pid))
            open(go, "w").close()
            quit_service = host.expect("registered")[1]
            host.call(quit_service, "Activate", 0, 0)
            # The script's loop takes the 10,000 queued clicks first: on a busy machine, a while.
            run.wait_line(r"clicks\t\d+", timeout=120)
        print("two floods of 50,000 clicks: RSS %+d KiB from %d KiB" % (rss[2] - rss[0], rss[0]))
        # Sanitizers keep freed memory in quarantine: their resident size says nothing here.
        if not os.environ.get("VOK_SANITIZE"):
            self.assertLess(rss[2] - rss[0], 1024, "resident memory grew from %d to %d KiB" % (rss[0], rss[2]))
        # 150,003 Activate calls arrived, each two messages; the queue kept 10,000.
        self.assertEqual(int(run.seen[-1].split("\t")[1]), 10000)

    def assertItemProperties(self, properties):
        self.assertEqual((properties["Category"], properties["Status"]), ("ApplicationStatus", "Active"))
        self.assertEqual((properties["Id"], properties["Title"]), ("vokserver", "vokserver"))
        self.assertFalse(properties["ItemIsMenu"])
        self.assertEqual(properties["Menu"], "/MenuBar")
        [(width, height, pixels)] = properties["IconPixmap"]
        self.assertEqual((width, height, len(pixels)), (32, 32, 32 * 32 * 8))
        row = [BLACK if x in PATTERN_COLUMNS else WHITE for x in range(32)]
        self.assertEqual(pixels, "".join(row) * 32)

    def test_a_second_icon_with_the_same_identifier_is_refused(self):
        with PrivateSessionBus() as bus, StatusNotifierHost(bus.env) as host:
            run = self.start(headless(bus.env), '''
                print("add", select("#", TrayIconAdd("c", 1, nil, "tip")))
                print("second", select("#", TrayIconAdd("c", 1, nil, "same identifier")))
                WinLoop()
            ''')
            host.expect("registered")
            run.wait_line(r"add\t1")
            run.wait_line(r"second\t0")
            bus.daemon.terminate()
            self.assertEqual(run.finish(), (0, ""))


    def test_other_threads_run_while_the_watcher_answers_and_a_refused_item_leaves_the_bus(self):
        with PrivateSessionBus() as bus, StatusNotifierHost(bus.env, hold=True) as host:
            run = self.start(headless(bus.env), '''
                create_thread(function() print("thread ran") end)
                print("first", select("#", TrayIconAdd("c", 1, nil, "refused")))
                print("second", select("#", TrayIconAdd("c", 2, nil, "taken")))
                WinLoop()
            ''')
            refused = host.expect("registered")[1]
            run.wait_line("thread ran")
            self.assertEqual(host.command("refuse"), ["answered"])
            host.expect("unregistered", refused)
            run.wait_line(r"first\t0")  # no X display to fall back on
            taken = host.expect("registered")[1]
            self.assertEqual(host.command("answer"), ["answered"])
            run.wait_line(r"second\t1")
            self.assertEqual(host.properties(taken)["ToolTip"][2], "taken")
            bus.daemon.terminate()
            self.assertEqual(run.finish(), (0, ""))


    def test_the_bus_going_away_during_the_registration_refuses_the_icon(self):
        with PrivateSessionBus() as bus, StatusNotifierHost(bus.env, hold=True) as host:
            run = self.start(headless(bus.env), 'print("add", select("#", TrayIconAdd("c", 1, nil, "t")))')
            host.expect("registered")
            bus.daemon.kill()
            run.wait_line(r"add\t0")
            self.assertEqual(run.finish(), (0, ""))


# Icon 7's right click shows a menu of three items, the second counting the
# showings; icon 8's shows one item once the test lets it (the file "go").
MENUS = '''
shown = 0
function show_menu(window, items)
  local menu = CreatePopupMenu()
  for position, item in ipairs(items) do InsertMenuItem(menu, position, 1, item[1], item[2]) end
  print("chosen", PopupMenu(window, menu))
end
actions["7:%d"] = function(window)
  shown = shown + 1
  show_menu(window, {{"&Status", 11}, {"Shown " .. shown .. " && counting_on", 12}, {"&&First&", 10}})
end
actions["8:%d"] = function(window)
  while not os.rename(GO, GO .. ".taken") do sleep(1) end
  show_menu(window, {{"&Late", 80}})
end
print("added", select("#", TrayIconAdd("c", 7, nil, "seven")), select("#", TrayIconAdd("c", 8, nil, "eight")))
WinLoop()
''' % (RIGHT_UP, RIGHT_UP)
UNCHOSEN = ("vokserver", False)  # the menu's one item until the script has built one


class DesktopMenus(ScriptTestCase):
    """Trays that draw the item's menu themselves, as GNOME's AppIndicator
    extension and XFCE's do: they never call ContextMenu, but read Menu, ask
    AboutToShow (or send "opened"), read the layout and send "clicked"."""

    def start(self, env):
        self.go = os.path.join(self.directory, "go")
        run = self.enterContext(RunningScript(self.script(TRAY_LOG + "GO = %r" % self.go + MENUS), env=env))
        run.wait_line(r"added\t1\t1")
        return run

    @contextlib.contextmanager
    def headless_tray(self, tip):
        """The script on a private bus whose tray draws menus: yields the tray, the
        running script and the service of the item with that tip; then the bus goes
        away and the script must end cleanly."""
        with PrivateSessionBus() as bus, StatusNotifierHost(bus.env) as host:
            run = self.start(headless(bus.env))
            yield host, run, self.items_by_tip(host)[tip]
            bus.daemon.terminate()
            self.assertEqual(run.finish(), (0, ""))

    def items_by_tip(self, host):
        services = [host.expect("registered")[1] for _ in range(2)]
        return {host.properties(service)["ToolTip"][2]: service for service in services}

    def layout(self, host, service):
        """The revision and the items as {id: (label, enabled)}."""
        revision, (root, properties, children) = host.menu(service, "GetLayout", 0, -1, [])
        self.assertEqual((root, properties), (0, {"children-display": "submenu"}))
        return revision, {child: (item["label"], item.get("enabled", True)) for child, item, _ in children}

    def ask_for_the_menu(self, host, run, service, identifier, ask):
        """Asks as the tray does; returns the new layout once the script's PopupMenu made it."""
        before, old_items = self.layout(host, service)
        answer = host.menu(service, *ask)
        for lparam in (RIGHT_DOWN, RIGHT_UP):
            run.wait_line(r"trayCB\t1025\t%d\t%d" % (identifier, lparam))
        if answer in (True, [[0], []]):  # the layout changed before the answer
            self.assertGreater(self.layout(host, service)[0], before)
        _, _, member, revision, parent = host.expect("menu signal", service)
        self.assertEqual((member, parent), ("LayoutUpdated", 0))
        self.assertGreater(revision, before)
        now, items = self.layout(host, service)
        self.assertEqual(now, revision)
        self.assertFalse(set(items) & set(old_items), "item ids are numbered afresh")
        return sorted(items.items())

    def test_the_scripts_menu_becomes_the_trays_and_the_choice_returns_from_popup_menu(self):
        with self.headless_tray("seven") as (host, run, seven):
            menu = lambda *args: lambda: host.menu(seven, *args)
            # How the tray asks for the menu, how it ends (given the items' ids), what PopupMenu
            # returns, and the clicks that trayCB gets after it.
            showings = (
                (("AboutToShow", 0),
                 lambda ids: [menu("Event", 0, "opened", "", 0), menu("Event", ids[0], "clicked", "", 0)], 11, ()),
                (("Event", 0, "opened", "", 0), lambda ids: [menu("Event", 0, "closed", "", 0)], 0, ()),
                (("AboutToShowGroup", [0]),
                 lambda ids: [menu("EventGroup", [[0, "closed", "", 0], [ids[2], "clicked", "", 0]])], 10, ()),
                # A tray that never reports the menu closed: the next click on the icon ends it.
                (("AboutToShow", 0), lambda ids: [lambda: host.call(seven, "Activate", 0, 0)], 0,
                 (LEFT_DOWN, LEFT_UP)),
            )
            self.assertEqual(self.layout(host, seven), (1, {1: UNCHOSEN}))
            for count, (ask, ending, chosen, clicks_after) in enumerate(showings, 1):
                with self.subTest(ask=ask[0]):
                    items = self.ask_for_the_menu(host, run, seven, 7, ask)
                    self.assertEqual([item for _, item in items], [
                        ("_Status", True), ("Shown %d & counting__on" % count, True), ("&First&", True)])
                    for event in ending([id for id, _ in items]):
                        event()
                    run.wait_line(r"chosen\t%d" % chosen)
                    for lparam in clicks_after:
                        run.wait_line(r"trayCB\t1025\t7\t%d" % lparam)

    def test_the_tray_waits_a_bounded_time_for_the_menu_and_what_it_did_meanwhile_counts(self):
        with self.headless_tray("eight") as (host, run, eight):
            self.assertFalse(host.menu(eight, "AboutToShow", 0))
            self.assertEqual(self.layout(host, eight), (1, {1: UNCHOSEN}))
            open(self.go, "w").close()
            self.assertEqual(host.expect("menu signal", eight)[2:], ["LayoutUpdated", 2, 0])
            self.assertEqual(self.layout(host, eight), (2, {2: ("_Late", True)}))
            host.menu(eight, "Event", 2, "clicked", "", 0)
            run.wait_line(r"chosen\t80")
            # The tray showed the last menu, the same as the script's next one,
            # and it was closed, or an item chosen, before that one came; or
            # the icon was clicked meanwhile, and the menu goes to the display.
            meanwhile = {"closed": (lambda: host.menu(eight, "Event", 0, "closed", "", 0), 0),
                         "clicked": (lambda: host.menu(eight, "Event", 2, "clicked", "", 0), 80),
                         "activated": (lambda: host.call(eight, "Activate", 0, 0), 0)}
            for what, (event, chosen) in meanwhile.items():
                with self.subTest(meanwhile=what):
                    self.assertFalse(host.menu(eight, "AboutToShow", 0))
                    event()
                    open(self.go, "w").close()
                    run.wait_line(r"chosen\t%d" % chosen)
                    self.assertEqual(self.layout(host, eight)[0], 2)

    def test_calls_naming_items_that_are_not_there_are_refused(self):
        with self.headless_tray("seven") as (host, run, seven):
            refused = ["error", "org.freedesktop.DBus.Error.InvalidArgs: no menu item %d"]
            calls = (  # the call on a menu of the one item 1, its answer
                (("GetLayout", 2, -1, []), refused[:1] + [refused[1] % 2]),
                (("GetProperty", -1, "label"), refused[:1] + [refused[1] % -1]),
                (("GetProperty", 1, "label"), ["returned", "GetProperty", "vokserver"]),
                (("GetProperty", 1, "enabled"), ["returned", "GetProperty", False]),
                (("Event", 2, "clicked", "", 0), refused[:1] + [refused[1] % 2]),
                (("GetGroupProperties", [0, 2, 1], ["label"]), ["returned", "GetGroupProperties",
                                                                [[0, {}], [1, {"label": "vokserver"}]]]),
                (("EventGroup", [[7, "clicked", "", 0], [1, "hovered", "", 0]]), ["returned", "EventGroup", [7]]),
                (("AboutToShowGroup", [3, 1]), ["returned", "AboutToShowGroup", [[], [3]]]),
            )
            for call, answer in calls:
                with self.subTest(call=call):
                    self.assertEqual(host.command("menu", seven, *call), answer)
            self.assertEqual(self.layout(host, seven), (1, {1: UNCHOSEN}))

    def test_a_layout_call_costs_what_the_menu_holds_whatever_names_it_sends(self):
        # 400,000 names went unanswered for more than 25 s, holding up the tray.
        with self.headless_tray("seven") as (host, run, seven):
            names = ["label", "label", "no-such"] + ["x%d" % i for i in range(400000)]
            _, (root, properties, children) = host.menu(seven, "GetLayout", 0, -1, names)
            self.assertEqual((root, properties), (0, {}))
            self.assertEqual([item for _, item, _ in children], [{"label": "vokserver"}])

    def test_a_tray_that_calls_context_menu_gets_the_menu_on_the_display(self):
        with PrivateSessionBus() as bus, VirtualDesktop(tray=False) as desktop, \
                StatusNotifierHost(bus.env) as host:
            run = self.start(dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address))
            seven = self.items_by_tip(host)["seven"]
            host.call(seven, "ContextMenu", 5, 5)
            [menu] = desktop.wait_for_windows("VokserverMenu")
            info = wait_until(lambda: (lambda info: info["viewable"] and info)(desktop.info(menu)),
                              what="the menu to show")
            desktop.click(menu, 20, info["height"] // 6)
            run.wait_line(r"chosen\t11")
            self.assertEqual(self.layout(host, seven), (1, {1: UNCHOSEN}))
            desktop.server.terminate()
            bus.daemon.terminate()
            self.assertEqual(run.finish(), (0, ""))


class WithoutWatcher(ScriptTestCase):
    def test_with_no_display_either_the_icon_is_refused(self):
        with PrivateSessionBus() as bus:
            result = self.run_script('''
                function trayCB() end
                print("results", select("#", TrayIconAdd("c", 1, nil, "tip")))
            ''', env=headless(bus.env), timeout=20)
        self.assertEqual((result.stdout, result.stderr, result.returncode), ("results\t0\n", "", 0))

    def test_the_icon_docks_in_the_x11_tray(self):
        with PrivateSessionBus() as bus, VirtualDesktop() as desktop:
            env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address)
            run = self.enterContext(RunningScript(self.script(TRAY_LOG + '''
                print("added", select("#", TrayIconAdd("c", 1, nil, "x11 tip")))
                WinLoop()
            '''), env=env))
            run.wait_line(r"added\t1")
            [icon] = desktop.wait_for_windows("VokserverTrayIcon")
            wait_until(lambda: desktop.info(icon)["parent"] != desktop.info(icon)["root"], what="docking")
            self.assertEqual(desktop.name(icon), "x11 tip")
            desktop.click(icon, 16, 16)
            run.wait_line(r"trayCB\t1025\t1\t%d" % LEFT_UP)
            desktop.server.terminate()
            self.assertEqual(run.finish(), (0, ""))


if __name__ == "__main__":
    unittest.main()
