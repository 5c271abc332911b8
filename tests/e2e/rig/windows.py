"""Looking at a test display's windows through X11 (xdotool, xwininfo, xprop), and asking
one to close as a window manager's close button does (libX11 through ctypes)."""
import ctypes
import ctypes.util
import re
import subprocess
from dataclasses import dataclass

from .waiting import wait_until

_ERE_SPECIAL = re.compile(r"([.\[\]()*+?{}|^$\\])")


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _send_delete_window(display_name, window_id):
    """Sends WM_DELETE_WINDOW (a WM_PROTOCOLS client message) to the window's own client."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _XEvent()
        message = event.xclient
        message.type = 33  # ClientMessage
        message.window = window_id
        message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        message.format = 32
        message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        message.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window_id, False, 0, ctypes.byref(event)):
            raise RuntimeError(f"XSendEvent to window {window_id} failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


@dataclass
class Window:
    id: int
    title: str
    x: int
    y: int
    width: int
    height: int
    mapped: bool  # mapped and viewable (shown), as xwininfo's "IsViewable"

    @property
    def size(self):
        return (self.width, self.height)


class Windows:
    """The top-level windows of one X display, found by title."""

    def __init__(self, display):
        self.display = display

    def _run(self, *argv):
        env = {"DISPLAY": self.display, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=10)
        return done.stdout

    def _query(self, *argv):
        """What a query about one window printed; None when it failed, as it does when the
        window went away before or while it was asked."""
        env = {"DISPLAY": self.display, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=10)
        return done.stdout if done.returncode == 0 else None

    def _ids(self, title):
        # xdotool takes a POSIX extended regex: escape the title and anchor it.
        regex = "^" + _ERE_SPECIAL.sub(r"\\\1", title) + "$"
        return [int(line) for line in self._run("xdotool", "search", "--name", regex).split()]

    def _title(self, window_id):
        # GTK sets the UTF-8 title; xprop prints it as is in a UTF-8 locale, escaping \ and ".
        out = self._query("xprop", "-id", str(window_id), "_NET_WM_NAME")
        if out is None:
            return None
        match = re.search(r'= "(.*)"$', out.strip())
        return re.sub(r"\\(.)", r"\1", match.group(1)) if match else ""

    def info(self, window_id):
        """The window's title, position on screen, size and mapped state; None once it is gone."""
        # The window may go away between the listing and any of these queries: then it is
        # gone, like one that was never listed.
        out = self._query("xwininfo", "-id", str(window_id))
        if not out:
            return None
        numbers = {}
        for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            match = re.search(rf"{label}:\s+(-?\d+)", out)
            if match is None:
                return None
            numbers[label] = int(match.group(1))
        title = self._title(window_id)
        if title is None:
            return None
        return Window(window_id, title, numbers["Absolute upper-left X"],
                      numbers["Absolute upper-left Y"], numbers["Width"], numbers["Height"],
                      "IsViewable" in out)

    def find(self, title):
        """Every window whose title is exactly `title` (shown or not)."""
        windows = (self.info(i) for i in self._ids(title))
        return [w for w in windows if w is not None and w.title == title]

    def wait_for(self, title, mapped=True, timeout=10.0):
        """Waits until a window with this title is shown (mapped=True) or exists unshown
        (mapped=False); returns it."""
        def find():
            return next((w for w in self.find(title) if w.mapped == mapped), None)
        state = "shown" if mapped else "hidden"
        return wait_until(find, timeout, f"a {state} window titled {title!r}", interval=0.1)

    def wait_hidden(self, window_id, timeout=10.0):
        """Waits until this window is unshown but still exists (hidden, not destroyed)."""
        def hidden():
            window = self.info(window_id)
            if window is None:
                raise AssertionError(f"window {window_id:#x} was destroyed, not hidden")
            return window if not window.mapped else None
        return wait_until(hidden, timeout, f"window {window_id:#x} to be hidden", interval=0.1)

    def wait_gone(self, title, timeout=10.0):
        """Waits until no window with this title is shown (hidden or destroyed)."""
        wait_until(lambda: not any(w.mapped for w in self.find(title)), timeout,
                   f"no shown window titled {title!r}", interval=0.1)

    def request_close(self, window_id):
        """Asks the window to close (WM_DELETE_WINDOW), as a window manager's close button
        does; the program decides what happens."""
        _send_delete_window(self.display, window_id)

    def screen_size(self):
        out = self._run("xwininfo", "-root")
        return tuple(int(re.search(rf"{k}:\s+(\d+)", out).group(1)) for k in ("Width", "Height"))

    def property(self, window_id, name):
        """The raw xprop text of one property (e.g. _NET_WM_STATE, WM_CLASS)."""
        return self._run("xprop", "-id", str(window_id), name).strip()
