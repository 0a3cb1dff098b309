"""Tray icons as StatusNotifierItems on a private session bus, with a watcher
and host of the test's own (status_notifier_host.py) and no X display; and
the fallback to the X11 system tray when no watcher is on the bus."""
import os
import unittest

from desktop import RunningScript, VirtualDesktop, wait_for
from harness import ScriptTestCase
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
  if action then action() end
end
'''


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(next(line for line in status if line.startswith("VmRSS:")).split()[1])


def headless(env):
    return {k: v for k, v in env.items() if k not in ("DISPLAY", "XAUTHORITY")}


class StatusNotifierItems(ScriptTestCase):
    def start(self, env, source):
        return self.enterContext(RunningScript(self.script(TRAY_LOG + source), env))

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
            run.wait_line(r"clicks\t\d+")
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
            '''), env))
            run.wait_line(r"added\t1")
            [icon] = desktop.wait_for_windows("VokserverTrayIcon")
            wait_for(lambda: desktop.info(icon)["parent"] != desktop.info(icon)["root"], what="docking")
            self.assertEqual(desktop.name(icon), "x11 tip")
            desktop.click(icon, 16, 16)
            run.wait_line(r"trayCB\t1025\t1\t%d" % LEFT_UP)
            desktop.server.terminate()
            self.assertEqual(run.finish(), (0, ""))


if __name__ == "__main__":
    unittest.main()
