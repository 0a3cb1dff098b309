"""Takes the README's pictures of the icon as a StatusNotifierItem:
examples/tray_menu.lua on a private Xvfb desktop and session bus, its icon in
the XFCE panel's Status Tray (Debian's xfce4-panel) with its tooltip showing,
or, with --menu, with the script's menu open (the panel draws it from the
item's com.canonical.dbusmenu); then it chooses "Status" there and checks that
the script got the choice. Needs Debian's xfce4-panel (apt-get install
xfce4-panel). Run it from anywhere:
    python3 docs/take_status_notifier_screenshot.py [--menu] [build/vokserver] [picture.png]
(the pictures: docs/tray-status-notifier.png, docs/tray-status-notifier-menu.png)"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' private desktop and helpers.
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from desktop import VirtualDesktop, stop
from harness import RunningScript, wait_until
from session_bus import PrivateSessionBus

PANEL_SIZE = 40

# One panel along the top holding only the Status Tray, which hosts both
# StatusNotifierItems and XEmbed icons.
PANEL_CONFIG = '''<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
''' % PANEL_SIZE


def has_watcher(env):
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher"],
        env=env, capture_output=True, text=True, timeout=20).stdout
    return "boolean true" in reply


def icon_centre(image):
    """The middle of the dark columns in the panel (the top 40 rows), which
    draws the pattern at a size of its own choosing; None before it shows."""
    black = [(x, y) for y in range(PANEL_SIZE) for x in range(image.width) if sum(image.pixel(x, y)) < 480]
    if not black:
        return None
    xs, ys = [x for x, _ in black], [y for _, y in black]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def below_panel(image):
    """Whether anything shows below the panel on the black screen: the tooltip or a menu."""
    return any(image.pixel(x, y) != (0, 0, 0) for y in range(PANEL_SIZE + 2, image.height)
               for x in range(0, image.width, 2))


def show_tooltip(desktop, run, x, y):
    desktop.xdotool("mousemove", x, y)
    wait_until(lambda: below_panel(desktop.capture()), what="the tooltip")


def settled_menu(desktop):
    """A menu below the panel that stays as it is."""
    first = desktop.capture()
    time.sleep(0.3)
    return below_panel(first) and first.rows == desktop.capture().rows


def show_menu(desktop, run, x, y):
    """The panel shows the menu at once, the one it has: on the first right
    click the placeholder, which grows into the script's menu while open;
    from the second on, the script's last menu. So right-click twice."""
    for attempt in range(2):
        desktop.xdotool("mousemove", x, y, "click", 3)
        wait_until(lambda: settled_menu(desktop), what="the menu")
        if attempt == 0:
            desktop.xdotool("key", "Escape")
            wait_until(lambda: not below_panel(desktop.capture()), what="the menu to close")


def choose_status(desktop, run):
    desktop.xdotool("key", "Down", "Return")
    run.wait_line(r"running for \d+ s")


def main():
    arguments = [a for a in sys.argv[1:] if a != "--menu"]
    menu = len(arguments) < len(sys.argv) - 1
    picture = "tray-status-notifier-menu.png" if menu else "tray-status-notifier.png"
    exe = os.path.abspath(arguments[0] if arguments else os.path.join(ROOT, "build", "vokserver"))
    target = arguments[1] if len(arguments) > 1 else os.path.join(ROOT, "docs", picture)
    script = os.path.join(ROOT, "examples", "tray_menu.lua")
    size = "240x160" if menu else "240x120"
    with tempfile.TemporaryDirectory() as config, VirtualDesktop(tray=False, size=size) as desktop:
        channels = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as panel_config:
            panel_config.write(PANEL_CONFIG)
        with PrivateSessionBus(dict(desktop.env, XDG_CONFIG_HOME=config)) as bus:
            panel = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=bus.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: has_watcher(bus.env), what="the panel's StatusNotifierWatcher")
                with RunningScript(script, env=bus.env, exe=exe) as run:
                    run.wait_line("icon in the tray.*")
                    if desktop.windows_of_class("VokserverTrayIcon"):
                        raise AssertionError("the icon docked by XEmbed, not as a StatusNotifierItem")
                    x, y = wait_until(lambda: icon_centre(desktop.capture()), what="the icon in the panel")
                    (show_menu if menu else show_tooltip)(desktop, run, x, y)
                    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
                    with open(target, "wb") as picture:
                        picture.write(desktop.capture().png())
                    if menu:
                        choose_status(desktop, run)
            finally:
                stop(panel)
    print(target)


if __name__ == "__main__":
    main()
