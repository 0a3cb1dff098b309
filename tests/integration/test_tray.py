"""Tray icons, popup menus and the message loop on a private X desktop with a
real system tray (Xvfb, trayer), driven by xdotool."""
import signal
import socket
import unittest

from desktop import VirtualDesktop
from harness import RunningScript, ScriptTestCase, frame, wait_until

PATTERN_COLUMNS = (3, 11, 19, 27)
LEFT_DOWN, LEFT_UP, LEFT_DOUBLE, RIGHT_DOWN, RIGHT_UP = 0x201, 0x202, 0x203, 0x204, 0x205

# Prints every message except pointer moves, then runs the action the script
# keyed by "identifier:mouse message", if any.
TRAY_LOG = '''
io.stdout:setvbuf("line")
actions = {}
function trayCB(window, message, wparam, lparam)
  if lparam == 0x200 then return end
  print("trayCB", tostring(window), message, wparam, lparam)
  local action = message == 1025 and actions[wparam .. ":" .. lparam]
  if action then action(window) end
end
'''


class DesktopTestCase(ScriptTestCase):
    def start(self, desktop, source):
        return self.enterContext(RunningScript(self.script(TRAY_LOG + source), env=desktop.env))

    def docked_icons(self, desktop, count):
        icons = desktop.wait_for_windows("VokserverTrayIcon", count)
        for icon in icons:
            wait_until(lambda: desktop.info(icon)["parent"] != desktop.info(icon)["root"],
                       what="the icon to dock")
        return icons

    def assertEndsCleanly(self, desktop, run):
        """Closing the display ends WinLoop; the script then ends with nothing
        on standard error (where a leak checker would report)."""
        desktop.server.terminate()
        self.assertEqual(run.finish(), (0, ""))

    def wait_messages(self, run, window, identifier, *mouse_messages):
        for mouse_message in mouse_messages:
            run.wait_line(r"trayCB\t%s\t1025\t%d\t%d" % (window, identifier, mouse_message))


class TrayIcons(DesktopTestCase):
    def test_icons_dock_show_the_pattern_and_report_clicks(self):
        long_tip = "a" * 60 + "bcdefghij" + "z" * 31
        with VirtualDesktop() as desktop:
            run = self.start(desktop, '''
                seven = TrayIconAdd("first class", 7.9, {}, "%s")
                print("added", tostring(seven))
                minus = TrayIconAdd("second class", -1.5, "no effect", "minus one")
                print("added", tostring(minus))
                actions["7:%d"] = function() TrayIconTip(seven, "abc") print("tip changed") end
                actions["7:%d"] = function() TrayIconRemove(seven) print("removed") end
                WinLoop()
            ''' % (long_tip, LEFT_UP, RIGHT_UP))
            first, second = run.wait_line(r"added\t(.*)").group(1), run.wait_line(r"added\t(.*)").group(1)
            self.assertNotEqual(first, second)
            window = self.assertCreationMessagesCameFirst(run.seen)

            icons = {desktop.name(w): w for w in self.docked_icons(desktop, 2)}
            self.assertEqual(sorted(icons), sorted([long_tip[:63], "minus one"]))
            seven, minus = icons[long_tip[:63]], icons["minus one"]
            for icon in (seven, minus):
                self.assertShowsThePattern(desktop, icon)

            desktop.xdotool("mousemove", "--window", seven, 16, 16)
            [tip] = desktop.wait_for_windows("VokserverTip")
            self.assertEqual(desktop.name(tip), long_tip[:63])

            desktop.click(seven, 16, 16)
            self.wait_messages(run, window, 7, LEFT_DOWN, LEFT_UP)
            run.wait_line("tip changed")
            wait_until(lambda: desktop.name(seven) == "abc", what="the new tip")

            desktop.xdotool("mousemove", "--window", minus, 16, 16)
            desktop.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            self.wait_messages(run, window, 4294967295, LEFT_DOWN, LEFT_UP, LEFT_DOUBLE, LEFT_UP)

            desktop.click(seven, 16, 16, button=3)
            self.wait_messages(run, window, 7, RIGHT_DOWN, RIGHT_UP)
            run.wait_line("removed")
            self.assertEqual(desktop.wait_for_windows("VokserverTrayIcon", 1), [minus])
            self.assertEndsCleanly(desktop, run)

    def assertCreationMessagesCameFirst(self, lines):
        """The first add ran trayCB for the window's creation messages before returning."""
        creation = lines[:4]
        window = creation[0].split("\t")[1]
        self.assertEqual(creation, ["trayCB\t%s\t%d\t0\t0" % (window, m) for m in (36, 129, 131, 1)])
        self.assertTrue(lines[4].startswith("added"), lines)
        return window

    def assertShowsThePattern(self, desktop, icon):
        """Black columns 3, 11, 19 and 27 of a 32x32 square in the middle, the
        background inverted everywhere else in it."""
        info = desktop.info(icon)
        self.assertGreaterEqual((info["width"], info["height"]), (32, 32))
        left, top = (info["width"] - 32) // 2, (info["height"] - 32) // 2
        image = wait_until(lambda: (lambda image: image.pixel(left + 3, top) == (0, 0, 0) and image)(
            desktop.capture(icon)), what="the icon to be drawn")
        inverted = image.pixel(left, top)
        self.assertNotEqual(inverted, (0, 0, 0))
        for y in range(32):
            row = [image.pixel(left + x, top + y) for x in range(32)]
            self.assertEqual(row, [(0, 0, 0) if x in PATTERN_COLUMNS else inverted for x in range(32)])
        if top > 0:  # the tray's own background shows above the pattern
            self.assertEqual(image.pixel(left, 0), tuple(255 - c for c in inverted))


class PopupMenus(DesktopTestCase):
    def test_menu_returns_the_chosen_identifier_or_zero(self):
        with VirtualDesktop() as desktop:
            run = self.start(desktop, '''
                actions["1:%d"] = function(window)
                  local menu = CreatePopupMenu()
                  InsertMenuItem(menu, 0, 1, "&First", 101)
                  InsertMenuItem(menu, 0, 1, "Zeroth", 100)
                  InsertMenuItem(menu, 101, 0, "Middle", 150)
                  InsertMenuItem(menu, 999, 0, "Nowhere", 1)
                  print("cursor", GetCursorPos())
                  print("chosen", PopupMenu(window, menu))
                  print("again", PopupMenu(window, menu))
                end
                print("added", tostring(TrayIconAdd("menu", 1, nil, "menu")))
                WinLoop()
            ''' % RIGHT_UP)
            run.wait_line("added.*")
            [icon] = self.docked_icons(desktop, 1)
            rounds = [("item", 1, 150), ("key", "Escape", 0), ("outside", None, 0),
                      ("item", 2, 101), ("item", 0, 100)]
            for how, which, expected in rounds:
                with self.subTest(how=how, which=which):
                    desktop.click(icon, 16, 16, button=3)
                    cursor = run.wait_line(r"cursor\t(\d+)\t(\d+)")
                    [menu] = desktop.wait_for_windows("VokserverMenu")
                    info = wait_until(lambda: (lambda info: info["viewable"] and info)(desktop.info(menu)),
                                      what="the menu to show")
                    self.assertEqual((info["x"], info["y"]), tuple(map(int, cursor.groups())))
                    if how == "item":
                        desktop.click(menu, 20, info["height"] * (2 * which + 1) // 6)
                    elif how == "key":
                        desktop.xdotool("key", which)
                    else:
                        desktop.xdotool("mousemove", 400, 300, "click", 1)
                    run.wait_line(r"chosen\t%d" % expected)
                    run.wait_line(r"again\t0")
                    # Each PopupMenu posts a null message that WinLoop then hands to trayCB.
                    run.wait_line(r"trayCB\t.*\t0\t0\t0")
                    run.wait_line(r"trayCB\t.*\t0\t0\t0")
                    desktop.wait_for_windows("VokserverMenu", 0)
            self.assertEndsCleanly(desktop, run)


class WithoutTray(DesktopTestCase):
    def test_add_is_refused_when_no_tray_runs(self):
        with VirtualDesktop(tray=False) as desktop:
            pointer = desktop.xdotool("getmouselocation").split()[:2]
            run = self.start(desktop, '''
                print("results", select("#", TrayIconAdd("c", 1, nil, "tip")))
                print("cursor", GetCursorPos())
            ''')
            run.wait_line(r"results\t0")
            run.wait_line(r"cursor\t%s\t%s" % tuple(p.split(":")[1] for p in pointer))
            self.assertEqual(run.finish(), (0, ""))


class StalledDisplay(DesktopTestCase):
    # Once the script has read a frame from the test, the X server is stopped;
    # a script thread then waits for it, and the main chunk must still run.
    SCRIPT = '''
        local s = net_Connect("127.0.0.1", %d)
        %s
        print("ready")
        net_Recv(s)
        local done = SemaCreate(0, 1)
        create_thread(function() %s; SemaSignal(done) end)
        sleep(0)
        print("main goes on")
        SemaWait(done)
        print("thread done")
    '''

    def test_a_stalled_x_server_holds_up_only_the_thread_waiting_for_it(self):
        cases = [
            ("GetCursorPos", False, "", "GetCursorPos()"),
            ("TrayIconTip", True, 'local icon = TrayIconAdd("c", 1, nil, "tip")', 'TrayIconTip(icon, "new")'),
        ]
        for name, tray, setup, call in cases:
            with self.subTest(function=name), VirtualDesktop(tray=tray) as desktop, \
                    socket.create_server(("127.0.0.1", 0)) as listener:
                listener.settimeout(15)
                run = self.start(desktop, self.SCRIPT % (listener.getsockname()[1], setup, call))
                connection, _ = listener.accept()
                with connection:
                    run.wait_line("ready")
                    desktop.server.send_signal(signal.SIGSTOP)
                    try:
                        connection.sendall(frame(b"go"))
                        run.wait_line("main goes on")
                    finally:
                        desktop.server.send_signal(signal.SIGCONT)
                    run.wait_line("thread done")
                self.assertEqual(run.finish(), (0, ""))


class MessageLoop(DesktopTestCase):
    def test_win_loop_returns_when_the_display_goes_away(self):
        # Also with a menu showing: it closes with nothing chosen, and the
        # loop around it still ends.
        for menu_open in (False, True):
            with self.subTest(menu_open=menu_open), VirtualDesktop() as desktop:
                run = self.start(desktop, '''
                    actions["1:%d"] = function(window)
                      local menu = CreatePopupMenu()
                      InsertMenuItem(menu, 0, 1, "item", 5)
                      print("menu returned", PopupMenu(window, menu))
                    end
                    TrayIconAdd("c", 1, nil, "tip")
                    print("looping")
                    WinLoop()
                    print("loop ended")
                    create_thread(function() print("thread ran") end)
                    sleep(0)
                ''' % RIGHT_UP)
                run.wait_line("looping")
                [icon] = self.docked_icons(desktop, 1)
                if menu_open:
                    desktop.click(icon, 16, 16, button=3)
                    desktop.wait_for_windows("VokserverMenu")
                desktop.server.terminate()
                if menu_open:
                    run.wait_line(r"menu returned\t0")
                run.wait_line("loop ended")
                run.wait_line("thread ran")
                self.assertEqual(run.finish(), (0, ""))


if __name__ == "__main__":
    unittest.main()
