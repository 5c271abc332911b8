#!/usr/bin/python3
"""A tiny GTK program that does, the way the client does, each thing the rig's fakes observe:
a titled window, a notification over D-Bus, a tray item with a menu, a URL handed to the
desktop's opener and a web page in a WebKit view. It logs "[norv] standin: ..." lines."""
import argparse
import os
import sys
import tempfile

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib, Gtk  # noqa: E402

APP_NAME = "Norv stand-in"


def log(message):
    print(f"[norv] standin: {message}", file=sys.stderr, flush=True)


def notify(summary, body):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        GLib.Variant("(susssasa{sv}i)", (APP_NAME, 0, "", summary, body, [], {}, -1)),
        GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
    log(f"notified {reply.unpack()[0]}")


def tray_icon_folder():
    """Writes a plain 32x32 PNG into a private folder, as the client does for its tray icon."""
    folder = tempfile.mkdtemp(prefix="standin-icons-", dir=os.environ.get("XDG_RUNTIME_DIR"))
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 32, 32)
    pixbuf.fill(0xE9C58FFF)
    pixbuf.savev(os.path.join(folder, "standin-tray.png"), "png", [], [])
    return folder


def make_tray():
    gi.require_version("AyatanaAppIndicator3", "0.1")
    from gi.repository import AyatanaAppIndicator3 as AppIndicator

    indicator = AppIndicator.Indicator.new(
        "standin", "standin-tray", AppIndicator.IndicatorCategory.APPLICATION_STATUS)
    indicator.set_icon_theme_path(tray_icon_folder())
    indicator.set_title(APP_NAME)
    menu = Gtk.Menu()
    for label in ("Open stand-in", "Nothing needs you"):
        item = Gtk.MenuItem(label=label)
        item.connect("activate", lambda w: log(f"clicked {w.get_label()}"))
        menu.append(item)
    state = Gtk.MenuItem(label="Not lent")
    state.set_sensitive(False)
    menu.append(state)
    menu.append(Gtk.SeparatorMenuItem())
    check = Gtk.CheckMenuItem(label="Lend the screen")
    check.set_active(True)
    check.connect("toggled", lambda w: log(f"toggled {w.get_active()}"))
    menu.append(check)
    quit_item = Gtk.MenuItem(label="Quit stand-in")
    quit_item.connect("activate", lambda w: (log("quitting"), Gtk.main_quit()))
    menu.append(quit_item)
    menu.show_all()
    indicator.set_menu(menu)
    indicator.set_status(AppIndicator.IndicatorStatus.ACTIVE)
    log("tray ready")
    return indicator


def make_web_view(url):
    gi.require_version("WebKit2", "4.1")
    from gi.repository import WebKit2

    manager = WebKit2.UserContentManager()
    # Like the client's main window: a global defined before the page's own scripts run.
    manager.add_script(WebKit2.UserScript.new(
        'window.__NORV_DESKTOP__ = { system: "linux", standin: true };',
        WebKit2.UserContentInjectedFrames.TOP_FRAME,
        WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(manager)

    def on_load(view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            log(f"page loaded {view.get_uri()}")
    view.connect("load-changed", on_load)
    view.load_uri(url)
    return view


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default=APP_NAME)
    parser.add_argument("--size", default="800x600")
    parser.add_argument("--notify", nargs=2, metavar=("SUMMARY", "BODY"))
    parser.add_argument("--tray", action="store_true")
    parser.add_argument("--quit-code", type=int, default=0, help="exit code after Quit")
    parser.add_argument("--open-url")
    parser.add_argument("--url", help="show this page in a WebKit view")
    args = parser.parse_args()

    width, height = (int(n) for n in args.size.split("x"))
    window = Gtk.Window(title=args.title)
    window.set_default_size(width, height)
    window.connect("destroy", lambda w: Gtk.main_quit())
    if args.url:
        window.add(make_web_view(args.url))
    window.connect("map-event", lambda w, e: log("window shown"))
    window.show_all()

    if args.notify:
        notify(*args.notify)
    indicator = make_tray() if args.tray else None
    if args.open_url:
        Gio.AppInfo.launch_default_for_uri(args.open_url, None)
        log(f"opened {args.open_url}")
    Gtk.main()
    del indicator
    sys.exit(args.quit_code)


if __name__ == "__main__":
    main()
