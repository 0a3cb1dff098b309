"""The tray icon, its popup menu and the message loop on Win32, under Wine on
a private X desktop with a system tray (Xvfb, trayer), driven by xdotool.
Wine's shell docks the icon in that tray."""
import os
import subprocess
import unittest

from desktop import VirtualDesktop
from harness import WINE, RunningScript, ScriptTestCase, wait_until, windows_only

LEFT_DOWN, LEFT_UP, RIGHT_DOWN, RIGHT_UP = 0x201, 0x202, 0x204, 0x205
MENU_SCRIPT = '''
io.stdout:setvbuf("line")
function trayCB(window, message, wparam, lparam)
  if lparam == 0x200 then return end
  print("trayCB", message, wparam, lparam)
  if message == 1025 and lparam == 0x205 then
    local menu = CreatePopupMenu()
    InsertMenuItem(menu, 0, 1, "Second", 101)
    InsertMenuItem(menu, 0, 1, "First", 100)
    print("cursor", GetCursorPos())
    local chosen = PopupMenu(window, menu)
    print("chosen", chosen)
    if chosen == 101 then TrayIconRemove(icon) print("removed") end
  end
end
icon = TrayIconAdd("vokserver tray", 7, nil, "vokserver tip")
print("added", icon ~= nil)
WinLoop()
'''


def docked_icons(desktop):
    """Windows of Wine's shell docked into trayer."""
    def docked(window):
        info = desktop.info(window)
        return info and info["parent"] != info["root"] and info["width"] > 1
    return [w for w in desktop.windows_of_class("explorer.exe") if docked(w)]


def shown_menu(desktop):
    """The program's one window on view: its popup menu."""
    found = [w for w in desktop.windows_of_class("vokserver.exe") if (desktop.info(w) or {}).get("viewable")]
    return found[0] if len(found) == 1 else None


def end_wine_server():
    """Waits for Wine's server of an earlier program to end: Wine's shell (its
    tray included) belongs to the server of the first program, so a server
    still ending would bring none to a new desktop."""
    subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-w"], timeout=60)


@windows_only("Win32's tray, menus and message loop")
class Tray(ScriptTestCase):
    def setUp(self):
        super().setUp()
        end_wine_server()

    def test_clicks_reach_trayCB_and_the_menu_returns_the_chosen_item(self):
        with VirtualDesktop() as desktop, RunningScript(self.script(MENU_SCRIPT), env=desktop.env) as run:
            run.wait_line(r"added\ttrue")
            # The window's creation messages reach trayCB before TrayIconAdd returns.
            self.assertEqual([line.split("\t")[1] for line in run.seen[:-1]], ["129", "131", "1", "5", "3"])
            [icon] = wait_until(lambda: docked_icons(desktop), what="the icon to dock")

            desktop.click(icon, 8, 8)
            run.wait_line(r"trayCB\t1025\t7\t%d" % LEFT_DOWN)
            run.wait_line(r"trayCB\t1025\t7\t%d" % LEFT_UP)

            for how, expected in (("key", 0), ("item", 101)):
                with self.subTest(how=how):
                    desktop.click(icon, 8, 8, button=3)
                    run.wait_line(r"trayCB\t1025\t7\t%d" % RIGHT_UP)
                    run.wait_line(r"cursor\t\d+\t\d+")
                    menu = wait_until(lambda: shown_menu(desktop), what="the menu to show")
                    if how == "key":
                        desktop.xdotool("key", "Escape")
                    else:
                        desktop.click(menu, 20, desktop.info(menu)["height"] * 3 // 4)
                    run.wait_line(r"chosen\t%d" % expected)
                    if expected:
                        run.wait_line("removed")
                    # PopupMenu posts a null message, which WinLoop hands to trayCB.
                    run.wait_line(r"trayCB\t0\t0\t0")
            wait_until(lambda: not docked_icons(desktop), what="the icon to go")


if __name__ == "__main__":
    unittest.main()
