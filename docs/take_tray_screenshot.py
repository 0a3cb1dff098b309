"""Takes the README's picture: examples/tray_menu.lua on the tests' private
desktop, its icon docked in trayer and its menu open. Run it from anywhere:
    python3 docs/take_tray_screenshot.py [build/vokserver] [docs/tray-menu.png]"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' private desktop and helpers.
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from desktop import VirtualDesktop
from harness import RunningScript, wait_until


def main():
    exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "vokserver"))
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs", "tray-menu.png")
    script = os.path.join(ROOT, "examples", "tray_menu.lua")
    with VirtualDesktop(size="240x120") as desktop, RunningScript(script, env=desktop.env, exe=exe) as run:
        run.wait_line("icon in the tray.*")
        [icon] = desktop.wait_for_windows("VokserverTrayIcon")
        wait_until(lambda: desktop.info(icon)["parent"] != desktop.info(icon)["root"], what="docking")
        desktop.click(icon, 30, 34, button=3)  # the menu then leaves the icon in sight
        [menu] = desktop.wait_for_windows("VokserverMenu")
        middle = desktop.info(menu)["height"] // 2
        desktop.xdotool("mousemove", "--window", menu, 30, middle)  # the second item lit
        wait_until(lambda: desktop.capture(menu).pixel(1, middle) == (0, 0, 0), what="the highlight")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as picture:
            picture.write(desktop.capture().png())
    print(target)


if __name__ == "__main__":
    main()
