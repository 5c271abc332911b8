"""A fake web browser, made the desktop's default for http and https in the test's own XDG
folders. Each URL it is launched with is appended as one line to `urls_file`, and the
environment of its last launch is kept in `environment_file`."""
import os
from pathlib import Path

from .waiting import wait_until

DESKTOP_ID = "norv-test-browser.desktop"


class FakeBrowser:
    def __init__(self, desktop):
        self.urls_file = desktop.root / "browser-urls.txt"
        self.urls_file.touch()
        self.environment_file = desktop.root / "browser-environment"
        program = desktop.root / "fake-browser"
        program.write_text(f"#!/bin/sh\nenv -0 > '{self.environment_file}'\n"
                           f"for url in \"$@\"; do printf '%s\\n' \"$url\" >> '{self.urls_file}'; done\n")
        program.chmod(0o755)

        applications = Path(desktop.data_home) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / DESKTOP_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=Test Browser\n"
            f"Exec=\"{program}\" %u\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n")
        schemes = ("x-scheme-handler/http", "x-scheme-handler/https", "text/html")
        defaults = "".join(f"{s}={DESKTOP_ID}\n" for s in schemes)
        os.makedirs(desktop.config_home, exist_ok=True)
        (Path(desktop.config_home) / "mimeapps.list").write_text(
            f"[Default Applications]\n{defaults}\n[Added Associations]\n{defaults}")

    def urls(self):
        """Every URL opened so far, oldest first."""
        return self.urls_file.read_text().splitlines()

    def environment(self):
        """The environment the browser was last launched with, as a dict."""
        entries = self.environment_file.read_bytes().decode().split("\0")
        return dict(e.split("=", 1) for e in entries if "=" in e)

    def wait_for_url(self, url=None, timeout=10.0):
        """Waits for `url` to be opened (or any URL when None); returns it."""
        def find():
            return next((u for u in self.urls() if url is None or u == url), None)
        try:
            return wait_until(find, timeout, f"the browser to open {url or 'a URL'}")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; opened so far: {self.urls()}") from None
