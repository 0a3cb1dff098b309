"""Takes the README's picture of the Windows build: examples/tray_menu.lua
under Wine on the tests' private desktop, the icon docked in trayer by Wine's
shell and its menu open. Run it from anywhere, with the Windows stage's
Wine prefix:
    WINEPREFIX=build-windows/wine VOK_WINE=/usr/lib/wine/wine64 \\
      python3 docs/take_windows_tray_screenshot.py [build-windows/vokserver.exe] [docs/windows-tray-menu.png]"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' private desktop and helpers.
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from desktop import VirtualDesktop
from harness import RunningScript, wait_until
from test_windows_tray import docked_icons, end_wine_server, shown_menu


def main():
    exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-windows", "vokserver.exe"))
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs", "windows-tray-menu.png")
    script = os.path.join(ROOT, "examples", "tray_menu.lua")
    end_wine_server()
    with VirtualDesktop(size="240x120") as desktop, RunningScript(script, env=desktop.env, exe=exe) as run:
        run.wait_line("icon in the tray.*")
        [icon] = wait_until(lambda: docked_icons(desktop), what="the icon to dock")
        desktop.click(icon, 18, 36, button=3)  # the menu then leaves the icon in sight
        menu = wait_until(lambda: shown_menu(desktop), what="the menu to show")
        info = desktop.info(menu)
        desktop.xdotool("mousemove", "--window", menu, 30, info["height"] // 2)  # the second item lit
        wait_until(lambda: desktop.capture(menu).pixel(4, info["height"] // 2) != desktop.capture(menu).pixel(4, 2),
                   what="the highlight")
        with open(target, "wb") as picture:
            picture.write(desktop.capture().png())
    print(target)


if __name__ == "__main__":
    main()
