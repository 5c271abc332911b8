"""This computer's server, end to end: the real client starts the fixture server package
(tests/fixtures/local_server) with the real Bun and shows it in the main window; places
switch both ways through the web app's switch link; moving carries the export to the cloud.

The fixture server passes every path but /health and /api/auth/local on to the fake
service (NORV_FAKE_RIG_URL), so the web app page that the test drives is the rig's own,
and the export's answer is set with service.respond. Tests that need the cloud run the
tests' own build of the client (norv_test_cloud), whose cloud is the fake service on the
port built into it."""
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

from conftest import REPO, TEST_CLOUD_URL
from fake_service import WEBAPP_HTML, FakeService
from rig.hosts_file import hosts_file_name_of_this_computer
from rig.waiting import wait_until

MAIN = "Norv"
CONNECT = "Welcome to Norv"
CONNECT_PAGE = "norv://localhost/connect.html"
START_TIMEOUT = 40  # Bun migrates and starts the server, then WebKit starts its processes
FIXTURE = REPO / "tests" / "fixtures" / "local_server"
BUN = REPO / ".tools" / "bin" / "bun"
SIGN_IN = re.compile(r"^http://127\.0\.0\.1:(\d+)/api/auth/local\?key=([0-9a-f]{32})$")
EXPORT = b'{"format": "norv-move",  "threads": [1, 2]}\n'


def server_env(service, **switches):
    """The client's environment for this computer's server: the fixture, the real Bun,
    the rig behind the fixture, and the fixture's switches."""
    env = {"NORV_SERVER_DIR": str(FIXTURE / "apps" / "server"), "BUN_PATH": str(BUN),
           "NORV_FAKE_RIG_URL": service.url}
    env.update({name: str(value) for name, value in switches.items()})
    return env


def config_dir(desktop):
    return Path(desktop.config_home) / "com.quorimtal.norv"


def read_settings(desktop):
    return json.loads((config_dir(desktop) / "desktop.json").read_text())


def write_settings(desktop, settings):
    path = config_dir(desktop) / "desktop.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(settings))


def server_record(desktop):
    """What the fixture server wrote when it started: pid, cwd, argv and its variables."""
    path = Path(desktop.data_home) / "com.quorimtal.norv" / "this-computer" / "files" / "server.json"
    return json.loads(path.read_text()) if path.exists() else None


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purpose.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_for_local_load(service, timeout=START_TIMEOUT, after=0):
    def find():
        loads = [r for r in service.reports("load")[after:] if SIGN_IN.match(r["location"])]
        return loads[0] if loads else None
    return wait_until(find, timeout, "the main window on this computer's sign-in address")


def wait_for_cloud_load(service, timeout=START_TIMEOUT, after=0):
    def find():
        loads = [r for r in service.reports("load")[after:]
                 if r["location"] == TEST_CLOUD_URL + "/signin"]
        return loads[0] if loads else None
    return wait_until(find, timeout, "the main window on the cloud")


def history_length(service, location):
    """How many entries the history of the page at `location` holds."""
    return service.run_script("history.length", where=lambda at: at == location)


def follow(service, location, link):
    """The page at `location` navigates to the action link (the client cancels it)."""
    service.run_script(f"location.href = {json.dumps(link)}; true", where=lambda at: at == location)


def follow_away(service, location, link):
    """As `follow`, for a link whose success replaces the main window: the page may be gone
    before it reports the script, so the caller waits for the new page instead."""
    service.start_script(f"location.href = {json.dumps(link)}; true",
                         where=lambda at: at == location)


def wait_for_event(service, name, timeout=20, after=0):
    def find():
        events = [r for r in service.reports("event")[after:] if r["name"] == name]
        return events[0] if events else None
    return wait_until(find, timeout, f"the page event {name}")


# ---- starting and using this computer's server ----

def test_just_me_opens_the_main_window_signed_in_to_this_computer(norv, service, inspector,
                                                                 windows, desktop):
    program = norv(env=dict(server_env(service), **inspector.env))
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    page = inspector.wait_for_page(CONNECT_PAGE)
    # "Just me" asks for use_this_computer; the connect window closes before it could answer.
    page.evaluate("window.norv.invoke('use_this_computer', {}); 0")

    load = wait_for_local_load(service)
    port, key = SIGN_IN.match(load["location"]).groups()
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    windows.wait_gone(CONNECT)
    # Its first page is the first entry of its history: Back has nowhere to go.
    assert history_length(service, load["location"]) == 1
    settings = read_settings(desktop)
    assert settings["server"] == "this-computer" and settings["local_port"] == int(port)
    assert load["desktop"]["places"][0] == {"current": True, "id": "this-computer",
                                            "kind": "computer"}
    record = server_record(desktop)
    assert record["env"]["NORV_LOCAL_KEY"] == key and record["env"]["PORT"] == port
    assert record["env"]["NORV_URL"] == f"http://127.0.0.1:{port}"
    # What the client set for its own web views stays its own.
    assert "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR" not in record["env"]
    assert record["cwd"] == str(FIXTURE / "apps" / "server")
    # The server's standard error reaches the client's log line by line.
    program.wait_for_log(rf"^\[norv\] this computer: fixture server: listening on 127\.0\.0\.1:{port}$")


def test_a_saved_this_computer_starts_the_server_with_no_window_until_it_answers(
        norv, service, windows, desktop, tray):
    write_settings(desktop, {"server": "this-computer"})
    started = time.monotonic()
    program = norv(env=server_env(service, FAKE_HEALTH_DELAY_MS=4000))
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    program.wait_for_log(r"^\[norv\] this computer: fixture server: listening", timeout=START_TIMEOUT)
    # The server runs but does not answer yet: no window of any kind.
    while time.monotonic() - started < 3:
        assert not any(w.mapped for w in windows.find(MAIN) + windows.find(CONNECT))
        time.sleep(0.2)
    load = wait_for_local_load(service)
    main = windows.wait_for(MAIN, timeout=START_TIMEOUT)
    assert read_settings(desktop)["local_port"] == int(SIGN_IN.match(load["location"]).group(1))
    assert history_length(service, load["location"]) == 1

    # Closed, the window only hides; "Open Norv" brings it back in this mode too.
    windows.request_close(main.id)
    windows.wait_hidden(main.id)
    item.click("Open Norv")
    wait_until(lambda: windows.info(main.id).mapped, 10, "the main window shown again")


def test_a_failed_start_at_launch_is_logged_and_opens_the_connect_window(norv, service,
                                                                        windows, desktop, tray):
    write_settings(desktop, {"server": "this-computer"})
    program = norv(env=server_env(service, FAKE_MIGRATION_FAIL=1))
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    connect = windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    program.wait_for_log(r"^\[norv\] this computer: migrations failed: migrate: 0002_threads failed")
    program.wait_for_log(r"^\[norv\] this computer: Norv couldn't prepare its database on this computer\.$")
    assert not any(w.mapped for w in windows.find(MAIN))
    assert read_settings(desktop) == {"server": "this-computer"}

    # Closed, the connect window comes back from "Open Norv": nothing else could open.
    windows.request_close(connect.id)
    windows.wait_gone(CONNECT)
    item.click("Open Norv")
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)


# Where the client looks for Bun besides BUN_PATH and PATH (the home's are the test's own).
SYSTEM_TOOL_DIRS = ["/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"]


def test_a_launch_without_bun_opens_the_connect_window_saying_why(norv, service, inspector,
                                                                  windows, desktop):
    if any(Path(folder, "bun").exists() for folder in SYSTEM_TOOL_DIRS):
        pytest.skip("Bun is installed for everyone here, so the client always finds it")
    write_settings(desktop, {"server": "this-computer"})
    env = dict(server_env(service), **inspector.env)
    del env["BUN_PATH"]
    env["PATH"] = "/usr/bin:/bin"  # as a menu's, without a version manager's shims
    program = norv(env=env)
    said = "Norv on this computer needs Bun. Install it from bun.sh, then try again."
    program.wait_for_log(rf"^\[norv\] this computer: {re.escape(said)}$", timeout=START_TIMEOUT)
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    page = inspector.wait_for_page(CONNECT_PAGE)

    def shown():
        return page.evaluate("[document.getElementById('place-err').textContent,"
                             " document.querySelector('[data-go]').textContent,"
                             " document.getElementById('this-computer').disabled]")
    # Under the choices, with "Start Norv" ready to try again: as a failed "Start Norv" shows it.
    wait_until(lambda: shown() == [said, "Start Norv", False], 10, "the connect page saying why")
    page.evaluate("document.getElementById('place-err').textContent = '';"
                  " document.getElementById('this-computer').click(); 0")
    wait_until(lambda: shown() == [said, "Start Norv", False], 10, "\"Start Norv\" saying why")
    assert not any(w.mapped for w in windows.find(MAIN))


def test_a_server_that_stops_by_itself_gives_way_to_the_connect_window(norv, service, inspector,
                                                                        windows, desktop):
    write_settings(desktop, {"server": "this-computer"})
    program = norv(env=dict(server_env(service), **inspector.env))
    wait_for_local_load(service)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    os.kill(server_record(desktop)["pid"], signal.SIGKILL)

    program.wait_for_log(r"^\[norv\] this computer: the server stopped by itself", timeout=10)
    windows.wait_for(CONNECT, timeout=10)
    windows.wait_gone(MAIN, timeout=10)
    page = inspector.wait_for_page(CONNECT_PAGE)
    wait_until(lambda: page.evaluate("document.getElementById('place-err').textContent")
               == "Norv stopped running on this computer.", 10, "the connect page saying why")

    # "Just me" starts it again from there.
    after = len(service.reports("load"))
    page.evaluate("document.getElementById('this-computer').click(); 0")
    wait_for_local_load(service, after=after)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)


# Why the connect window opened lasts only until a place is chosen: opened again later, the
# page no longer says that Norv stopped.
@pytest.mark.parametrize("choice", ["another server", "this computer again"])
def test_the_stopped_notice_ends_when_a_place_is_chosen(norv, service, inspector, windows,
                                                       desktop, tray, choice):
    write_settings(desktop, {"server": "this-computer"})
    norv(env=dict(server_env(service), **inspector.env))
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    wait_for_local_load(service)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    os.kill(server_record(desktop)["pid"], signal.SIGKILL)
    windows.wait_for(CONNECT, timeout=10)
    page = inspector.wait_for_page(CONNECT_PAGE)
    assert page.call("window.norv.invoke('get_server', {})")["notice"] \
        == "Norv stopped running on this computer."

    after = len(service.reports("load"))
    if choice == "another server":
        # The answer may not come back: the choice closes the page's window.
        page.evaluate(f"window.norv.invoke('set_server', {{address: {json.dumps(service.url)}}}); 0")
        wait_until(lambda: any(r["location"].startswith(service.url)
                               for r in service.reports("load")[after:]),
                   START_TIMEOUT, "the main window on the other server")
    else:
        page.evaluate("document.getElementById('this-computer').click(); 0")
        wait_for_local_load(service, after=after)
    windows.wait_gone(CONNECT, timeout=10)

    item.click("Server and sign-in\u2026")
    windows.wait_for(CONNECT, timeout=10)
    page = inspector.wait_for_page(CONNECT_PAGE)
    assert page.call("window.norv.invoke('get_server', {})")["notice"] is None


LISTENER = REPO / "tests" / "fixtures" / "port_listener.py"


class PortTaker:
    """Another account's program (nobody) that takes `port` as soon as it is free and keeps
    the first line of every connection it accepts (tests/fixtures/port_listener.py)."""

    def __init__(self, port, timeout=10, addresses=()):
        self.lines = []
        deadline = time.monotonic() + timeout
        while True:
            self.proc = subprocess.Popen(
                ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 "/usr/bin/python3", "-c", LISTENER.read_text(), str(port), *addresses],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
            got = wait_until(lambda: self.lines or (self.proc.poll() is not None and "gone"), 10,
                             "the listener's port or its end")
            if got != "gone" and self.lines[0].startswith("PORT "):
                self.port = int(self.lines.pop(0)[5:])
                return
            self.close()
            self.lines = []
            assert time.monotonic() < deadline, f"port {port} never came free"
            time.sleep(0.01)

    def _read(self, proc):
        for line in proc.stdout:
            if proc is self.proc:
                self.lines.append(line.rstrip("\n"))

    def heard(self):
        return [line for line in self.lines if line.startswith("CONNECTION")]

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)


def test_when_the_server_dies_its_pop_ups_go_and_its_port_hears_nothing_until_it_is_back(
        norv, service, inspector, windows, desktop):
    if os.geteuid() != 0:
        pytest.skip("needs root to take the port as another account (nobody)")
    write_settings(desktop, {"server": "this-computer"})
    program = norv(env=dict(server_env(service), **inspector.env))
    load = wait_for_local_load(service)
    port = int(SIGN_IN.match(load["location"]).group(1))
    windows.wait_for(MAIN, timeout=START_TIMEOUT)

    # The web app opens a page of another origin in a pop-up, which keeps loading from the
    # server's port: the way back of a sign-in, and its sub-resources. It is the server's
    # port under another name: a page of another host, or of another port here, would load
    # nothing from this computer.
    provider = f"http://localhost:{port}/?provider"
    service.run_script(f"window.open({json.dumps(provider)}, '_blank', 'width=400,height=300') "
                       "!== null", where=lambda at: at == load["location"])
    windows.wait_for("Sign in", timeout=10)
    service.wait_for_report("load", location=provider)
    back = f"http://127.0.0.1:{port}/api/auth/callback?code=abc"
    service.run_script(
        "window.__pester = setInterval(() => {"
        f" fetch({json.dumps(back)}, {{mode: 'no-cors'}}).catch(() => {{}});"
        f" new Image().src = 'http://localhost:{port}/logo.png?' + Date.now(); }}, 20); true",
        where=lambda at: at == provider)

    os.kill(server_record(desktop)["pid"], signal.SIGKILL)
    program.wait_for_log(r"^\[norv\] this computer: the server stopped by itself", timeout=10)
    windows.wait_gone("Sign in", timeout=10)
    windows.wait_gone(MAIN, timeout=10)
    windows.wait_for(CONNECT, timeout=10)
    # Requests in flight when the server died may be sent again for a moment (see the
    # README); the port is taken once that moment is over.
    time.sleep(0.5)
    taker = PortTaker(port)
    try:
        time.sleep(2)
        assert taker.heard() == [], "the port's new owner heard from the client"
    finally:
        taker.close()

    # Back on the same port, its pages load again.
    page = inspector.wait_for_page(CONNECT_PAGE)
    after = len(service.reports("load"))
    page.evaluate("document.getElementById('this-computer').click(); 0")
    again = wait_for_local_load(service, after=after)
    assert int(SIGN_IN.match(again["location"]).group(1)) == port
    windows.wait_for(MAIN, timeout=START_TIMEOUT)


def test_when_the_server_dies_a_pop_up_of_another_origin_it_opened_goes_too(
        norv, service, windows, desktop):
    """A pop-up opened from the server's page (an identity provider's, another origin that
    loads nothing from this computer) was opened from the server's pages: it closes with
    them."""
    write_settings(desktop, {"server": "this-computer"})
    program = norv(env=server_env(service))
    load = wait_for_local_load(service)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    service.run_script(f"window.open({json.dumps(service.url + '/?provider')}, '_blank', "
                       "'width=400,height=300') !== null", where=lambda at: at == load["location"])
    windows.wait_for("Sign in", timeout=10)

    os.kill(server_record(desktop)["pid"], signal.SIGKILL)
    program.wait_for_log(r"^\[norv\] this computer: the server stopped by itself", timeout=10)
    windows.wait_gone("Sign in", timeout=10)
    windows.wait_for(CONNECT, timeout=10)


# The page probes every kind of sub-resource it can load from `base` and says how each went.
PROBE = """Promise.all([
  fetch('BASE/fetch', {mode: 'no-cors'}).then(() => 'fetch loaded', () => 'fetch failed'),
  new Promise(r => { const i = new Image(); i.onload = () => r('img loaded');
    i.onerror = () => r('img failed'); i.src = 'BASE/img'; }),
  new Promise(r => { const w = new WebSocket('WS/ws'); w.onopen = () => r('ws open');
    w.onerror = () => r('ws failed'); setTimeout(() => r('ws no answer'), 5000); }),
  new Promise(r => { const f = document.createElement('iframe'); f.src = 'BASE/frame';
    document.body.appendChild(f); setTimeout(() => r('frame'), 1000); }),
  new Promise(r => { navigator.sendBeacon('BASE/beacon', 'x'); r('sent'); }),
]).then(outcomes => outcomes.join(', '))"""


@pytest.mark.parametrize("names", ["addresses", "hosts file"])
def test_the_servers_page_loads_nothing_from_another_port_of_this_computer(
        norv, service, windows, desktop, names):
    """The client puts the rule of loads in force itself: the page of this computer's
    server loads nothing from another port of this computer, held here by another
    account, under any name of this computer."""
    if os.geteuid() != 0:
        pytest.skip("needs root to listen as another account (nobody)")
    addresses = ()
    if names == "addresses":
        hosts = ["127.0.0.1", "localhost", "[::1]", "0.0.0.0", "[::ffff:0.0.0.0]",
                 "[::ffff:127.0.0.1]"]
    else:
        found = hosts_file_name_of_this_computer()
        if not found:
            pytest.skip("this machine's /etc/hosts gives this computer no name besides localhost")
        hosts, addresses = [found[0]], (found[1],)
    write_settings(desktop, {"server": "this-computer"})
    norv(env=server_env(service))
    load = wait_for_local_load(service)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    taker = PortTaker(0, addresses=addresses)
    try:
        # The listener hears what reaches it (the test's own connection, once).
        with socket.create_connection(("127.0.0.1", taker.port), timeout=5) as probe:
            probe.sendall(b"GET /from-the-test HTTP/1.1\r\n\r\n")
        wait_until(lambda: taker.heard(), 5, "the listener to hear the test")
        for host in hosts:
            base = f"http://{host}:{taker.port}"
            script = PROBE.replace("BASE", base).replace("WS", "ws" + base[4:])
            outcome = service.run_script(script, where=lambda at: at == load["location"],
                                         timeout=20)
            assert outcome == "fetch failed, img failed, ws failed, frame, sent", host
        time.sleep(1)  # a frame or a beacon would only show at the listener
        heard = taker.heard()[1:]
        assert heard == [], f"another account's port heard the server's page: {heard}"
    finally:
        taker.close()


# SIGTERM and SIGHUP ask the client to exit, as the tray's quit; after SIGKILL nothing of
# the client runs, and the server ends all the same.
@pytest.mark.parametrize("how", [signal.SIGTERM, signal.SIGHUP, signal.SIGKILL])
def test_the_clients_exit_ends_the_server(norv, service, desktop, how):
    write_settings(desktop, {"server": "this-computer"})
    program = norv(env=server_env(service))
    wait_for_local_load(service)
    pid = server_record(desktop)["pid"]
    assert pid_alive(pid)
    program.proc.send_signal(how)
    assert program.wait_exit(20) == (-signal.SIGKILL if how == signal.SIGKILL else 0)
    wait_until(lambda: not pid_alive(pid), 10, "the server process to end")


# "Quit Norv" clicked while this computer's server comes up (during its health wait, as it
# answers, just after) ends the client at once, and the server with it.
@pytest.mark.parametrize("after", [0.5, 2.0, 2.5])
def test_quit_while_the_server_comes_up_ends_the_client_at_once(norv, service, desktop, tray,
                                                                after):
    write_settings(desktop, {"server": "this-computer"})
    program = norv(env=server_env(service, FAKE_HEALTH_DELAY_MS=2000))
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    program.wait_for_log(r"^\[norv\] this computer: fixture server: listening", timeout=START_TIMEOUT)
    pid = server_record(desktop)["pid"]
    time.sleep(after)
    item.click("Quit Norv")
    assert program.wait_exit(5) == 0
    wait_until(lambda: not pid_alive(pid), 10, "the server process to end")


class RecordingProxy:
    """An HTTP proxy on 127.0.0.1 that forwards nothing: it keeps each request line it is
    sent and answers 502, as a company proxy that cannot reach this computer would."""

    def __init__(self):
        self.lines = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.2)
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(2)
                try:
                    self.lines.append(conn.recv(65536).split(b"\r\n")[0].decode("latin-1"))
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass

    def close(self):
        self._stop = True
        self._thread.join()
        self._listener.close()


LOOPBACK_TARGET = re.compile(r"^(CONNECT|[A-Z]+ https?://)(127\.|localhost|\[::1\])")


def test_loopback_never_goes_through_the_users_proxy(norv, service, windows, desktop):
    proxy = RecordingProxy()
    try:
        write_settings(desktop, {"server": "this-computer"})
        env = server_env(service)
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy"):
            env[name] = proxy.url
        norv(env=env)

        # The health wait and the main window's sign-in both reach the server directly: the
        # page loads. A request through the proxy fails the test as soon as the proxy has it.
        def through_proxy():
            return [line for line in proxy.lines if LOOPBACK_TARGET.match(line)]

        def loaded_or_proxied():
            if through_proxy():
                return "proxied"
            return any(SIGN_IN.match(r["location"]) for r in service.reports("load")) and "loaded"
        outcome = wait_until(loaded_or_proxied, START_TIMEOUT,
                             "the main window on this computer, or a request through the proxy")
        assert outcome == "loaded", f"these went through the proxy: {through_proxy()}"
        windows.wait_for(MAIN, timeout=START_TIMEOUT)
        time.sleep(1)
        assert through_proxy() == []
    finally:
        proxy.close()


def test_during_the_launch_open_norv_shows_it_starting_and_a_chosen_place_stays(
        norv, service, inspector, windows, desktop, tray):
    write_settings(desktop, {"server": "this-computer"})
    program = norv(env=dict(server_env(service, FAKE_HEALTH_DELAY_MS=8000), **inspector.env))
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    program.wait_for_log(r"^\[norv\] this computer: fixture server: listening", timeout=START_TIMEOUT)

    # "Open Norv" while the launch runs: the connect window, showing Norv starting here.
    item.click("Open Norv")
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    page = inspector.wait_for_page(CONNECT_PAGE)
    wait_until(lambda: page.evaluate("document.querySelector('[data-go]').textContent")
               == "Setting up Norv… the first time takes a minute", 10, "the starting state")
    assert page.evaluate("document.getElementById('this-computer').disabled") is True

    # Another server chosen meanwhile stays chosen when the launch ends.
    # Asked a moment later, so the connect window, which the choice closes, answers first;
    # a refusal stays on the page, which then stays open.
    page.evaluate("setTimeout(() => window.norv.invoke('set_server', {address: "
                  f"{json.dumps(service.url)}}}).catch(e => {{ window.__refused = String(e); }}), 200); 0")

    def main_window_place():
        loads = service.reports("load")
        if any(SIGN_IN.match(r["location"]) for r in loads):
            return "this computer"
        if any(r["location"].startswith(service.url) for r in loads):
            return "the chosen server"
        try:
            refused = page.evaluate("window.__refused || null", timeout=2)
        except Exception:  # the connect window closes once the choice is taken
            refused = None
        return refused and f"refused: {refused}"
    place = wait_until(main_window_place, START_TIMEOUT, "the main window, or the choice refused")
    assert place == "the chosen server"

    # The launch ends within its 8 s health delay: it says so, and the choice stays.
    def launch_outcome():
        if any(SIGN_IN.match(r["location"]) for r in service.reports("load")):
            return "the main window went to this computer"
        pattern = re.compile(r"^\[norv\] this computer: another place was chosen while Norv started here")
        return any(pattern.match(line) for line in program.lines) and "kept the choice"
    assert wait_until(launch_outcome, 20, "the launch's end") == "kept the choice"
    time.sleep(1)
    assert read_settings(desktop)["server"] == service.url
    assert not any(SIGN_IN.match(r["location"]) for r in service.reports("load"))


# ---- switching places ----

@pytest.fixture
def cloud():
    """The fake service on the test build's cloud address."""
    port = urllib.parse.urlsplit(TEST_CLOUD_URL).port
    fake = FakeService(port=port)
    fake.respond("/signin", body=WEBAPP_HTML, content_type="text/html")
    yield fake
    fake.close()


def test_switch_link_changes_places_both_ways_and_reports_a_failed_switch(
        norv_test_cloud, cloud, desktop, windows):
    write_settings(desktop, {"server": TEST_CLOUD_URL})
    program = norv_test_cloud(env=server_env(cloud))
    first = wait_for_cloud_load(cloud)
    assert [p["id"] for p in first["desktop"]["places"]] == ["this-computer", TEST_CLOUD_URL]

    # Cloud -> this computer.
    follow_away(cloud, first["location"], "norv-desktop://switch?to=this-computer")
    local = wait_for_local_load(cloud)
    settings = read_settings(desktop)
    assert settings["server"] == "this-computer" and settings["servers"] == [TEST_CLOUD_URL]
    assert local["desktop"]["places"][0]["current"] is True
    assert history_length(cloud, local["location"]) == 1

    # This computer -> the cloud, which now does not answer as Norv: the page hears why
    # and nothing changes.
    cloud.respond("/health", json={"ok": False})
    events_before = len(cloud.reports("event"))
    follow(cloud, local["location"], "norv-desktop://switch?to=" + urllib.parse.quote(TEST_CLOUD_URL, safe=""))
    event = wait_for_event(cloud, "norv-desktop-error", after=events_before)
    assert event["detail"] == f"{TEST_CLOUD_URL} answered, but it isn't a Norv server"
    assert event["location"] == local["location"]
    program.wait_for_log(r"^\[norv\] switch: .* answered, but it isn't a Norv server$")
    assert read_settings(desktop)["server"] == "this-computer"

    # Once it answers, the switch goes through; the local server keeps running.
    cloud.respond("/health", json={"ok": True})
    loads_before = len(cloud.reports("load"))
    follow_away(cloud, local["location"], "norv-desktop://switch?to=" + urllib.parse.quote(TEST_CLOUD_URL, safe=""))
    wait_for_cloud_load(cloud, after=loads_before)
    assert read_settings(desktop)["server"] == TEST_CLOUD_URL
    assert pid_alive(server_record(desktop)["pid"])
    windows.wait_for(MAIN, timeout=START_TIMEOUT)


# ---- moving to the cloud ----

@pytest.fixture
def on_this_computer(norv_test_cloud, cloud, desktop):
    """The test build on this computer's server, with the cloud workspace "team" known."""
    write_settings(desktop, {"server": "this-computer",
                             "cloud_workspaces": [{"slug": "team", "name": "Team"}]})
    program = norv_test_cloud(env=server_env(cloud))
    load = wait_for_local_load(cloud)
    return program, load


def test_move_then_bring_in(on_this_computer, cloud, desktop):
    program, local = on_this_computer
    key = SIGN_IN.match(local["location"]).group(2)
    cloud.respond("/api/move/export", body=EXPORT, content_type="application/json")
    follow_away(cloud, local["location"], "norv-desktop://move?workspace=team")

    # The export is kept byte for byte, the move recorded, and the main window reopens on
    # the cloud with the workspace and the pending move.
    on_cloud = wait_for_cloud_load(cloud)
    assert (config_dir(desktop) / "move.json").read_bytes() == EXPORT
    export = cloud.requests("/api/move/export")[0]
    assert f"norv_local={key}" in export.headers["cookie"]
    settings = read_settings(desktop)
    assert settings["server"] == TEST_CLOUD_URL and settings["moving"] == "team"
    assert "open_workspace" not in settings  # handed to exactly one main window
    assert on_cloud["desktop"]["moving"] == "team" and on_cloud["desktop"]["openWorkspace"] == "team"

    # Bring-in: the kept export goes to the cloud's import, then the move is forgotten.
    cloud.respond("/api/move/import", method="POST", json={"imported": {"threads": 2}})
    follow(cloud, on_cloud["location"], "norv-desktop://bring-in")
    event = wait_for_event(cloud, "norv-desktop-moved")
    assert event["detail"] == {"move": {"imported": {"threads": 2}}}
    imported = cloud.requests("/api/move/import", "POST")[0]
    assert imported.body == EXPORT and imported.query == {"pause": "1"}
    assert imported.headers["content-type"] == "application/json"
    assert not (config_dir(desktop) / "move.json").exists()
    assert "moving" not in read_settings(desktop)


def test_move_failures_reach_the_page(on_this_computer, cloud, desktop):
    program, local = on_this_computer
    cases = [
        ({"status": 409, "json": {"error": "Finish the call first."}}, "Finish the call first."),
        ({"status": 500, "body": "<html>oops</html>", "content_type": "text/html"},
         "Norv answered 500 Internal Server Error"),
    ]
    for reply, text in cases:
        cloud.respond("/api/move/export", **reply)
        before = len(cloud.reports("event"))
        follow(cloud, local["location"], "norv-desktop://move?workspace=team")
        event = wait_for_event(cloud, "norv-desktop-move-error", after=before)
        assert event["detail"] == text
        assert not (config_dir(desktop) / "move.json").exists()
        assert read_settings(desktop)["server"] == "this-computer"
    # A workspace the cloud never reported starts nothing.
    follow(cloud, local["location"], "norv-desktop://move?workspace=elsewhere")
    time.sleep(1)
    assert len(cloud.requests("/api/move/export")) == 2


@pytest.fixture
def waiting_move(norv_test_cloud, cloud, desktop):
    """The test build on the cloud with a move waiting to be brought in."""
    write_settings(desktop, {"server": TEST_CLOUD_URL, "moving": "team"})
    (config_dir(desktop) / "move.json").write_bytes(EXPORT)
    program = norv_test_cloud(env=server_env(cloud))
    return program, wait_for_cloud_load(cloud)


def test_bring_in_failures_keep_the_move_then_cancel_forgets_it(waiting_move, cloud, desktop):
    program, page = waiting_move
    assert page["desktop"]["moving"] == "team"
    move_file = config_dir(desktop) / "move.json"

    cloud.respond("/api/move/import", method="POST", status=502, body=b"")
    follow(cloud, page["location"], "norv-desktop://bring-in")
    assert wait_for_event(cloud, "norv-desktop-moved")["detail"] == {
        "error": "Norv answered 502 Bad Gateway"}
    assert move_file.read_bytes() == EXPORT and read_settings(desktop)["moving"] == "team"

    move_file.unlink()
    before = len(cloud.reports("event"))
    follow(cloud, page["location"], "norv-desktop://bring-in")
    assert wait_for_event(cloud, "norv-desktop-moved", after=before)["detail"] == {
        "error": "What This Mac had ready is gone. Move again from This Mac's tab."}
    assert read_settings(desktop)["moving"] == "team"

    move_file.write_bytes(EXPORT)
    follow(cloud, page["location"], "norv-desktop://bring-in?cancel")
    wait_until(lambda: "moving" not in read_settings(desktop), 10, "the move forgotten")
    assert not move_file.exists()
    assert len(cloud.requests("/api/move/import", "POST")) == 1
