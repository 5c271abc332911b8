"""Loads the client's local pages into real WebKitGTK views, served from a custom scheme
with the pages' content security policy, with a fake page API injected before the pages'
scripts run. Every wait has a time limit."""

import atexit
import base64
import hashlib
import json
import os
import subprocess
import time
from pathlib import Path

import gi


UI_DIR = Path(__file__).resolve().parents[2] / "ui"
FAKE_API = (Path(__file__).resolve().parent / "fake_api.js").read_text()

SCHEME = "norv"
ORIGIN = f"{SCHEME}://localhost"
# Stands in for the shell's page-bridge origin; the pages must never need it.
BRIDGE_ORIGIN = "http://ipc.localhost"
POLICY = (
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' ipc: " + BRIDGE_ORIGIN
)
CONTENT_TYPES = {
    ".html": "text/html",
    ".css": "text/css",
    ".js": "text/javascript",
    ".svg": "image/svg+xml",
}
# Each window's inner size.
WINDOW_SIZES = {
    "connect.html": (820, 640),
    "lend.html": (480, 680),
    "pill.html": (360, 44),
}
TIMEOUT = 10.0


def script_hashes():
    """The CSP sources of every page script, as the shell computes them at build time."""
    hashes = []
    for script in sorted(UI_DIR.glob("*.js")):
        digest = hashlib.sha256(script.read_bytes()).digest()
        hashes.append("'sha256-" + base64.b64encode(digest).decode() + "'")
    return sorted(hashes)


def page_policy():
    return POLICY.replace("script-src 'self'", "script-src 'self' " + " ".join(script_hashes()), 1)


class PageError(AssertionError):
    pass


def _iterate_until(done, timeout, what):
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    # A ticking source so that a blocking iteration wakes up to look at the clock.
    tick = GLib.timeout_add(10, lambda: True)
    try:
        while not done():
            if time.monotonic() > deadline:
                raise PageError(f"timed out after {timeout} s waiting for {what}")
            context.iteration(True)
    finally:
        GLib.source_remove(tick)


def start_display():
    """Starts a private Xvfb on a free display (the server picks it) and points GTK at it,
    so that parallel test runs never share or fight over a display."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    atexit.register(_stop_display, server)
    number = b""
    deadline = time.monotonic() + TIMEOUT
    os.set_blocking(read_end, False)
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline or server.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        try:
            chunk = os.read(read_end, 16)
        except BlockingIOError:
            time.sleep(0.01)
            continue
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.environ["GDK_BACKEND"] = "x11"
    os.environ["NO_AT_BRIDGE"] = "1"


def _stop_display(server):
    server.terminate()
    try:
        server.wait(timeout=5)
    except subprocess.TimeoutExpired:
        server.kill()


# GTK is set up when it is first imported, so the display must exist before that.
start_display()
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Soup", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, Soup, WebKit2  # noqa: E402


class Harness:
    def __init__(self):
        ok, _ = Gtk.init_check(None)
        if not ok:
            raise RuntimeError("no display: run under Xvfb")
        self.settings = Gtk.Settings.get_default()
        self.requests = []
        self.missing = []
        self.context = WebKit2.WebContext.new_ephemeral()
        self.context.register_uri_scheme(SCHEME, self._serve)
        security = self.context.get_security_manager()
        security.register_uri_scheme_as_secure(SCHEME)
        self.policy = page_policy()

    def _serve(self, request):
        path = request.get_path()
        self.requests.append(request.get_uri())
        name = path.lstrip("/")
        file = UI_DIR / name
        if "/" in name or not file.is_file() or file.suffix not in CONTENT_TYPES:
            self.missing.append(path)
            request.finish_error(
                GLib.Error.new_literal(Gio.io_error_quark(), f"{path} not found", Gio.IOErrorEnum.NOT_FOUND)
            )
            return
        data = file.read_bytes()
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
        response = WebKit2.URISchemeResponse.new(stream, len(data))
        response.set_content_type(CONTENT_TYPES[file.suffix])
        headers = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
        if file.suffix == ".html":
            headers.append("Content-Security-Policy", self.policy)
        response.set_http_headers(headers)
        request.finish_with_response(response)

    def set_theme(self, dark=False, reduced_motion=False):
        self.settings.props.gtk_application_prefer_dark_theme = dark
        self.settings.props.gtk_enable_animations = not reduced_motion

    def open(self, page, label=None, answers=None, api=True, size=None, transparent=False):
        """Loads ui/<page> in a window of its size; returns once the document is complete."""
        config = {"label": label, "answers": answers or {}, "api": api}
        script = FAKE_API.replace("__NORV_TEST_CONFIG__", json.dumps(config))
        content = WebKit2.UserContentManager()
        content.add_script(
            WebKit2.UserScript.new(
                script,
                WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START,
                None,
                None,
            )
        )
        view = WebKit2.WebView(web_context=self.context, user_content_manager=content)
        if transparent:
            view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
        width, height = size or WINDOW_SIZES[page]
        window = Gtk.OffscreenWindow()
        window.set_size_request(width, height)
        view.set_size_request(width, height)
        window.add(view)
        window.show_all()
        result = Page(view, window)
        result.load(f"{ORIGIN}/{page}")
        return result


class Page:
    def __init__(self, view, window):
        self.view = view
        self.window = window
        self.state = {}
        view.connect("load-changed", self._on_load_changed)
        view.connect("load-failed", self._on_load_failed)
        view.connect("web-process-terminated", self._on_terminated)

    def _on_load_changed(self, _view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.state["loaded"] = True

    def _on_load_failed(self, _view, _event, uri, error):
        self.state["failed"] = f"{uri}: {error.message}"
        return False

    def _on_terminated(self, _view, reason):
        self.state["failed"] = f"web process ended: {reason}"

    def _check(self):
        if "failed" in self.state:
            raise PageError(self.state["failed"])

    def load(self, uri):
        self.state.clear()
        self.view.load_uri(uri)
        _iterate_until(lambda: "loaded" in self.state or "failed" in self.state, TIMEOUT, f"{uri} to load")
        self._check()
        self.wait("document.readyState === 'complete'")

    def _call(self, body, timeout=TIMEOUT):
        box = {}

        def done(view, result):
            try:
                box["value"] = view.call_async_javascript_function_finish(result)
            except GLib.Error as error:
                box["error"] = error.message

        self.view.call_async_javascript_function(body, -1, None, None, None, None, done)
        _iterate_until(lambda: box, timeout, "a script to finish")
        self._check()
        if "error" in box:
            raise PageError(f"script failed: {box['error']}\n{body}")
        return box["value"]

    def eval(self, expression, timeout=TIMEOUT):
        """The value of a JavaScript expression (awaited when it is a promise), as JSON data."""
        value = self._call(
            f"const value = await ({expression});\n"
            "return value === undefined ? 'null' : JSON.stringify(value);",
            timeout,
        )
        return json.loads(value.to_string())

    def run(self, statements):
        self._call(f"{statements};\nreturn 'null';")

    def wait(self, expression, timeout=TIMEOUT):
        """Waits until the expression is truthy in the page."""
        deadline = time.monotonic() + timeout
        while True:
            if self.eval(f"!!({expression})"):
                return
            if time.monotonic() > deadline:
                raise PageError(f"timed out after {timeout} s waiting for {expression}")
            pause_until = time.monotonic() + 0.02
            _iterate_until(lambda: time.monotonic() >= pause_until, 1.0, "a short pause")

    def settle(self):
        """Lets queued promise callbacks and zero-delay timers run."""
        self.eval("new Promise((resolve) => setTimeout(() => setTimeout(resolve, 0), 0))")

    # What the fake page API recorded.
    def calls(self):
        return self.eval("__test.calls")

    def commands(self):
        return [call["command"] for call in self.calls()]

    def clear_calls(self):
        self.run("__test.calls.length = 0")

    def problems(self):
        return self.eval("({errors: __test.errors, violations: __test.violations})")

    def text(self, element_id):
        return self.eval(f"document.getElementById({json.dumps(element_id)}).textContent")

    def hidden(self, element_id):
        """Whether the element takes no room on screen (hidden itself or inside something hidden)."""
        return self.eval(
            f"(() => {{ const el = document.getElementById({json.dumps(element_id)});"
            " return el.getClientRects().length === 0; })()"
        )

    def click(self, selector):
        self.run(f"document.querySelector({json.dumps(selector)}).click()")

    def snapshot(self, path, transparent=False, whole=False):
        box = {}
        options = WebKit2.SnapshotOptions.TRANSPARENT_BACKGROUND if transparent else WebKit2.SnapshotOptions.NONE

        def done(view, result):
            try:
                box["surface"] = view.get_snapshot_finish(result)
            except GLib.Error as error:
                box["error"] = error.message

        region = WebKit2.SnapshotRegion.FULL_DOCUMENT if whole else WebKit2.SnapshotRegion.VISIBLE
        self.view.get_snapshot(region, options, None, done)
        _iterate_until(lambda: box, TIMEOUT, "a snapshot")
        if "error" in box:
            raise PageError(f"snapshot failed: {box['error']}")
        surface = box["surface"]
        if path is not None:
            surface.write_to_png(str(path))
        return surface

    def close(self):
        self.window.destroy()
