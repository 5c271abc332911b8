"""One test's private desktop: its own HOME and XDG folders, an Xvfb server and a D-Bus
session bus. Programs started with `desktop.env` see only this desktop."""
import os
import select
import shutil
import subprocess
import tempfile
from pathlib import Path

from .processes import spawn, stop_process

SCREEN = "1920x1080x24"

# A session bus with nothing to activate: only the fakes a test starts answer on it, so no
# real notification daemon, portal or settings service can join in behind a test's back.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def _read_line(stream_fd, timeout, what):
    """Reads one line from a pipe, failing after timeout seconds."""
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([stream_fd], [], [], timeout)
        if not ready:
            raise TimeoutError(f"{what} did not start within {timeout}s")
        chunk = os.read(stream_fd, 256)
        if not chunk:
            raise RuntimeError(f"{what} exited before it was ready")
        data += chunk
    return data.decode().strip()


class Desktop:
    """Folders, X display and session bus of one test. `root` is a folder the test owns."""

    def __init__(self, root: Path):
        self.root = Path(root)
        self.home = self.root / "home"
        self.config_home = self.root / "config"
        self.data_home = self.root / "data"
        self.cache_home = self.root / "cache"
        # Sockets live here, so keep the path short (sun_path holds 108 bytes).
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="norv-e2e-run-"))
        self.display = None
        self.bus_address = None
        self._xvfb = None
        self._bus = None

    def start(self):
        for folder in (self.home, self.config_home, self.data_home, self.cache_home):
            folder.mkdir(parents=True, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self._start_xvfb()
        self._start_bus()
        return self

    def _start_xvfb(self):
        # -displayfd lets Xvfb pick a free display itself and tell us once it accepts clients.
        read_fd, write_fd = os.pipe()
        log = open(self.root / "xvfb.log", "wb")
        try:
            self._xvfb = spawn(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_fd], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        finally:
            os.close(write_fd)
            log.close()
        try:
            self.display = ":" + _read_line(read_fd, 20, "Xvfb")
        finally:
            os.close(read_fd)

    def _start_bus(self):
        config = self.runtime_dir / "bus.conf"
        socket = self.runtime_dir / "bus"
        config.write_text(BUS_CONFIG.format(socket=socket))
        with open(self.root / "dbus.log", "wb") as log:
            self._bus = spawn(
                ["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        self.bus_address = _read_line(self._bus.stdout.fileno(), 20, "dbus-daemon")

    @property
    def env(self):
        """The environment of a program on this desktop (a fresh dict each time)."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "XDG_SESSION_TYPE": "x11",
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            # No accessibility bus and no settings daemon on this bus: keep GTK from asking.
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        }
        # Knobs a developer sets for the test run only (e.g. WEBKIT_DISABLE_DMABUF_RENDERER).
        for name, value in os.environ.items():
            if name.startswith(("WEBKIT_", "LIBGL_", "ASAN_", "UBSAN_", "G_MESSAGES_")):
                env[name] = value
        return env

    def screenshot(self, path):
        """Saves the whole screen as PNG (for debugging a failed test)."""
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       check=True, timeout=20, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return Path(path)

    def stop(self):
        for proc in (self._bus, self._xvfb):
            if proc is not None:
                stop_process(proc)
        if self._bus is not None:
            self._bus.stdout.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
