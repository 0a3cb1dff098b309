"""The tray functions with no display and no session bus at all, and handles
that are not what the functions expect."""
import os
import time
import unittest

from desktop import NO_BUS
from harness import ScriptTestCase

# No display and no session bus.
HEADLESS = dict({k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")},
                DBUS_SESSION_BUS_ADDRESS=NO_BUS)

LOG = '''
function trayCB(window, message, wparam, lparam)
  tray_window = window
  print("trayCB", tostring(window), message, wparam, lparam)
end
'''


class Headless(ScriptTestCase):
    def run_headless(self, source):
        return self.run_script(source, env=HEADLESS, timeout=20)

    def test_refusals(self):
        started = time.monotonic()
        result = self.run_headless(LOG + '''
            print("add", select("#", TrayIconAdd("c", 1, nil, "tip")))
            print("cursor", GetCursorPos())
            local menu = CreatePopupMenu()
            InsertMenuItem(menu, 0, 1, "item", 5)
            print("popup", PopupMenu(tray_window, menu))
            print("again", PopupMenu(tray_window, menu))
        ''')
        self.assertLess(time.monotonic() - started, 15)
        lines = result.stdout.splitlines()
        window = lines[0].split("\t")[1]
        # The window exists even so, and its creation messages reached trayCB.
        self.assertEqual(lines, ["trayCB\t%s\t%d\t0\t0" % (window, m) for m in (36, 129, 131, 1)] + [
            "add\t0", "cursor\t0\t0", "popup\t0", "again\t0"], result)
        self.assertEqual((result.stderr, result.returncode), ("", 0))

    def test_callback_errors_are_reported_per_message(self):
        cases = [
            ("", r"trayCB error : 'attempt to call a nil value'"),
            ("function trayCB(w, m) error('bad ' .. m) end",
             r"trayCB error : '.*script\.lua:1: bad %d'"),
        ]
        for definition, line in cases:
            with self.subTest(definition=definition):
                result = self.run_headless(definition + '\nTrayIconAdd("c", 1, nil, "t") print("went on")')
                self.assertEqual(result.stdout, "went on\n", result)
                errors = result.stderr.splitlines()
                self.assertEqual(len(errors), 4, result)
                for message, error in zip((36, 129, 131, 1), errors):
                    self.assertRegex(error, "^" + line.replace("%d", str(message)) + "$")

    def test_wrong_handles_do_nothing(self):
        result = self.run_headless(LOG + '''
            local semaphore, menu = SemaCreate(0, 1), CreatePopupMenu()
            local things = {semaphore, menu, nil, 1, "text", {}, print}
            for i = 1, 7 do
              local thing = things[i]
              TrayIconTip(thing, "tip") TrayIconRemove(thing)
              InsertMenuItem(thing, 0, 1, "item", 1)
              SetForegroundWindow(thing)
              print(i, PopupMenu(thing, thing), PopupMenu(semaphore, thing))
            end
            TrayIconAdd() TrayIconTip(menu) InsertMenuItem(menu)
            print("missing texts survived", PopupMenu(nil, menu))
        ''')
        lines = [line for line in result.stdout.splitlines() if not line.startswith("trayCB")]
        self.assertEqual(lines, ["%d\t0\t0" % i for i in range(1, 8)] + [
            "missing texts survived\t0"], result)
        self.assertEqual((result.stderr, result.returncode), ("", 0))


if __name__ == "__main__":
    unittest.main()
