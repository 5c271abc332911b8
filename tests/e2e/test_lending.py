"""Lending this computer, end to end: the real client runs our fake agent script with the
real Bun (NORV_AGENT_ENTRY, BUN_PATH) and follows its output; the tray host and the lend
page show what the agent says; pairing, the lend route with the real GTK folder picker and
the lend-screen route's question run against the fake service."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path

import pytest
from multidict import CIMultiDict

from conftest import CLIENT_ENV
from fake_service import WEBAPP_HTML
from rig.waiting import wait_until

REPO = Path(__file__).resolve().parents[2]
BUN = REPO / ".tools" / "bin" / "bun"
FAKE_AGENT = REPO / "tests" / "fixtures" / "fake_agent.ts"
LEND_PAGE = "norv://localhost/lend.html"
PILL_TITLE = "Norv is using your computer"
START_TIMEOUT = 30  # the first window starts WebKit's processes
COOKIE = "norv_session=s3cret"


class Lending:
    """The running client, its fake agent and the agent file."""

    def __init__(self, desktop, program, control, report):
        self.desktop = desktop
        self.program = program
        self.control = control
        self.report_path = report

    @property
    def agent_file(self):
        return self.desktop.home / ".norv" / "agent.json"

    def agent_json(self):
        return json.loads(self.agent_file.read_text())

    def agent_mode(self):
        return self.agent_file.stat().st_mode & 0o777

    def order(self, *lines):
        with open(self.control, "a") as f:
            for line in lines:
                f.write(line + "\n")

    def report(self, timeout=20):
        """The fake agent's start report, once it has started."""
        wait_until(lambda: self.report_path.exists() and self.report_path.read_text(), timeout,
                   "the fake agent to start")
        return json.loads(self.report_path.read_text())

    def agent_started_again(self):
        """Forgets the report, so that the next report() waits for a new start."""
        self.report_path.unlink(missing_ok=True)
        self.control.write_text("")


def write_agent_file(desktop, record):
    folder = desktop.home / ".norv"
    folder.mkdir(exist_ok=True)
    path = folder / "agent.json"
    path.write_text(json.dumps(record, indent=2))
    os.chmod(path, 0o600)


def paired(server="https://norv.example", folders=(), screen_on=False, bots=()):
    return {"server": server, "token": "tok-1", "deviceId": "dev-1",
            "folders": [{"path": p, "canChange": c} for p, c in folders],
            "screen": {"on": screen_on, "bots": list(bots)}}


@pytest.fixture
def lending(norv, desktop, service, inspector):
    """start(agent=None, extra_env=None) -> Lending: writes agent.json (when given), starts
    the client on the fake service with the fake agent as its agent program."""
    def start(agent=None, extra_env=None):
        if agent is not None:
            write_agent_file(desktop, agent)
        control = desktop.root / "agent-control"
        report = desktop.root / "agent-report.json"
        control.write_text("")
        env = dict(inspector.env)
        env.update({
            "NORV_SERVER": service.url,
            "NORV_AGENT_ENTRY": str(FAKE_AGENT),
            "BUN_PATH": str(BUN),
            "FAKE_AGENT_CONTROL": str(control),
            "FAKE_AGENT_REPORT": str(report),
            "XDG_SESSION_TYPE": "x11",
        })
        env.update(extra_env or {})
        program = norv(env=env)
        return Lending(desktop, program, control, report)
    return start


def menu_entry(item, index):
    return item.menu()[index]


def wait_for_entry(item, index, label, timeout=10, enabled=None):
    def matches():
        entry = menu_entry(item, index)
        return entry.label == label and (enabled is None or entry.enabled == enabled)
    try:
        wait_until(matches, timeout, f"tray entry {index} to read {label!r}")
    except TimeoutError:
        pass
    entry = menu_entry(item, index)
    assert (entry.label, entry.enabled if enabled is not None else None) == (label, enabled)


AGENT_STATE, SCREEN, SCREEN_STOP = 4, 5, 6  # positions in the tray menu


def open_lend_page(item, inspector):
    item.click("Lend this computer\u2026")
    return inspector.wait_for_page(LEND_PAGE, timeout=START_TIMEOUT)


def xdotool(desktop, *args):
    env = dict(os.environ, DISPLAY=desktop.display)
    return subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True,
                          text=True, timeout=10).stdout


def type_into(desktop, window, *keys):
    """Focuses `window` and sends it real key presses: ("key", "ctrl+l") or ("type", "text")."""
    xdotool(desktop, "windowfocus", "--sync", str(window.id))
    for kind, value in keys:
        if kind == "key":
            xdotool(desktop, "key", "--clearmodifiers", value)
        else:
            xdotool(desktop, "type", "--delay", "20", value)
        time.sleep(0.2)


def pick_folder(desktop, windows, title, path):
    picker = windows.wait_for(title, timeout=20)
    time.sleep(0.5)  # the dialog reads its start folder first
    type_into(desktop, picker, ("key", "ctrl+l"), ("type", str(path)), ("key", "Return"))
    # GTK's folder picker opens the typed folder on Return; a second Return chooses it.
    time.sleep(0.5)
    if windows.find(title):
        type_into(desktop, picker, ("key", "Return"))
    windows.wait_gone(title)


# ---- the agent's lines, the tray and the pill ----

def test_agent_lines_reach_the_tray_the_pill_and_the_lend_page(lending, tray, windows, inspector, desktop):
    app = lending(paired(folders=[("/srv/shared", True)], screen_on=True))
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    started = app.report()
    assert started["argv"] == [str(FAKE_AGENT), "run"]
    assert started["parent"] == str(app.program.proc.pid)
    wait_for_entry(item, AGENT_STATE, "Connecting\u2026", enabled=False)
    assert menu_entry(item, SCREEN).toggle_state == 1

    app.order("out Connected to https://norv.example")
    wait_for_entry(item, AGENT_STATE, "Lending 1 folder and the screen")

    app.order('out @screen {"state":"acting","bot":"Ada"}')
    pill = windows.wait_for(PILL_TITLE, timeout=START_TIMEOUT)
    wait_for_entry(item, SCREEN_STOP, "Stop: Ada is using your computer", enabled=True)

    page = open_lend_page(item, inspector)
    status = page.call("window.norv.invoke('agent_status', {})")
    assert status["connected"] is True and status["running"] is True
    assert "Connected to https://norv.example" in status["log"]
    assert status["screen"]["shown"] == {"state": "acting", "bot": "Ada"}
    wait_until(lambda: "Connected to https://norv.example" in page.evaluate("document.getElementById('log').textContent"),
               10, "the lend page to show the activity")
    assert page.evaluate("document.getElementById('log-box').hidden") is False

    # New lines reach the open lend page through its "agent-log" event.
    app.order("out Serving /srv/shared")
    wait_until(lambda: "Serving /srv/shared" in page.evaluate("document.getElementById('log').textContent"),
               10, "the lend page to show the new line")

    app.order('out @screen {"state":"paused","bot":"Ada"}')
    wait_for_entry(item, SCREEN_STOP, "Stop: Ada paused: you're using your computer", enabled=True)

    # The tray's stop item switches screen lending off: the pill goes, the agent stays.
    item.click(menu_entry(item, SCREEN_STOP).id)
    windows.wait_hidden(pill.id)
    wait_until(lambda: app.agent_json()["screen"]["on"] is False, 10, "the switch to go off")
    wait_for_entry(item, SCREEN_STOP, "No bot is using your computer", enabled=False)
    wait_until(lambda: menu_entry(item, SCREEN).toggle_state == 0, 10, "the check mark to clear")
    assert app.agent_mode() == 0o600

    app.order("err Disconnected (code 1006)")
    wait_for_entry(item, AGENT_STATE, "Connecting\u2026")
    app.order("exit 4")
    wait_for_entry(item, AGENT_STATE, "Lending is off", timeout=10)
    time.sleep(2.5)  # a later round of the exit watcher has nothing more to say
    log = page.call("window.norv.invoke('agent_status', {})")["log"]
    assert log.count("Lending stopped (exit status: 4).") == 1
    assert log[-1] == "Lending stopped (exit status: 4)."
    assert not any(line.startswith("@screen") for line in log)


def test_tray_screen_item_switches_lending_and_starts_the_agent(lending, tray, windows):
    app = lending({"folders": [], "screen": {"on": False, "bots": []}})
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    # Not paired: the switch fails, says why on stderr and opens the lend window.
    item.click(menu_entry(item, SCREEN).id)
    app.program.wait_for_log(r"^\[norv\] screen: Pair this computer with Norv first\.$")
    windows.wait_for("Lend this computer", timeout=START_TIMEOUT)
    wait_until(lambda: menu_entry(item, SCREEN).toggle_state == 0, 10, "the check mark to stay clear")
    assert not app.report_path.exists()

    write_agent_file(app.desktop, paired())
    item.click(menu_entry(item, SCREEN).id)
    app.report()  # switching on starts the agent, since none ran
    wait_until(lambda: app.agent_json()["screen"]["on"] is True, 10, "the switch to go on")
    wait_until(lambda: menu_entry(item, SCREEN).toggle_state == 1, 10, "the check mark")
    wait_for_entry(item, AGENT_STATE, "Connecting\u2026")
    assert app.agent_mode() == 0o600


def test_a_flood_of_output_leaves_the_client_responsive(lending, tray, inspector):
    app = lending(paired())
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    app.report()
    page = open_lend_page(item, inspector)
    page.call("window.norv.invoke('agent_status', {})")
    rss_before = resident_kib(app.program.proc.pid)

    app.order("flood 100000")
    slowest = 0.0
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        began = time.monotonic()
        log = page.call("window.norv.invoke('agent_status', {})")["log"]
        slowest = max(slowest, time.monotonic() - began)
        if log and log[-1] == "flood line 100000":
            break
        time.sleep(0.05)
    assert log[-1] == "flood line 100000"
    assert len(log) == 30 and log[0] == "flood line 99971"
    # The main thread kept answering while the lines poured in.
    assert slowest < 3.0, f"a status request took {slowest:.1f} s during the flood"
    assert item.menu()[AGENT_STATE].label == "Connecting\u2026"
    time.sleep(1)
    growth_mib = (resident_kib(app.program.proc.pid) - rss_before) / 1024
    assert growth_mib < 64, f"the client grew by {growth_mib:.0f} MiB"


def resident_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


# ---- pairing ----

def test_pairing_by_link_and_as_the_signed_in_user(lending, service, tray, inspector):
    service.respond("/api/agent/pair", method="POST", json={"token": "t-link", "deviceId": "d-link"})
    app = lending()
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    page = open_lend_page(item, inspector)
    status = page.call("window.norv.invoke('agent_status', {})")
    assert status["paired"] is False and status["summary"] == "Not lent"

    status = page.call(f"window.norv.invoke('agent_pair_link', {{link: '  {service.url}/pair/c0de?x=1  '}})")
    assert status["paired"] is True and status["server"] == service.url
    assert app.agent_json()["token"] == "t-link" and app.agent_json()["deviceId"] == "d-link"
    assert app.agent_mode() == 0o600
    app.report()  # pairing starts the agent
    request = service.requests("/api/agent/pair", "POST")[-1]
    assert request.json() == {"code": "c0de"}
    assert "cookie" not in request.headers

    # As the signed-in user: the server makes the link, with the main window's cookie.
    app.agent_started_again()
    service.respond("/api/devices", method="POST", json={"link": service.url + "/pair/fresh"})
    service.respond("/api/agent/pair", method="POST", json={"token": "t-user", "deviceId": "d-user"})
    service.respond("/", body=WEBAPP_HTML, content_type="text/html",
                    headers=CIMultiDict([("Set-Cookie", f"{COOKIE}; Path=/")]))
    service.wait_for_report("load", timeout=START_TIMEOUT)
    service.navigate(service.url + "/?again")  # reloads the web app, which sets the cookie
    service.wait_for_report("load", timeout=START_TIMEOUT, location=service.url + "/?again")
    status = page.call("window.norv.invoke('agent_pair', {})")
    assert status["screen"]["deviceId"] == "d-user"
    devices = service.requests("/api/devices", "POST")[-1]
    assert "norv_session=s3cret" in devices.headers.get("cookie", "")
    assert isinstance(devices.json()["name"], str) and devices.json()["name"]
    assert app.agent_mode() == 0o600
    app.report()

    # A refused code leaves the file as it was.
    before = app.agent_file.read_text()
    service.respond("/api/agent/pair", method="POST", status=403, json={"error": "That code expired."})
    with pytest.raises(AssertionError, match="That code expired."):
        page.call(f"window.norv.invoke('agent_pair_link', {{link: '{service.url}/pair/old'}})")
    assert app.agent_file.read_text() == before

    # Forgetting stops the agent and keeps the folders.
    status = page.call("window.norv.invoke('agent_forget', {})")
    assert status["paired"] is False and status["running"] is False
    assert "token" not in app.agent_json()


# ---- the lend route and the lend-screen route ----

def follow(service, link):
    service.run_script(f"location.href = {json.dumps(link)}; true")


def test_lend_route_lends_the_folder_picked_in_the_real_picker(lending, service, tray, windows, desktop, inspector):
    project = desktop.home / "Projects" / "site"
    project.mkdir(parents=True)
    app = lending(paired(server=service.url, folders=[(str(project), False)]))
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    service.wait_for_report("load", timeout=START_TIMEOUT)
    app.report()
    app.agent_started_again()

    follow(service, "norv-desktop://lend")
    pick_folder(desktop, windows, "Choose a folder for this project", project)
    event = service.wait_for_report("event", timeout=20, name="norv-desktop-lent")
    assert event["detail"] == {"deviceId": "dev-1", "path": str(project)}
    assert app.agent_json()["folders"] == [{"path": str(project), "canChange": True}]
    assert app.agent_mode() == 0o600
    app.report()  # the agent restarted with the folder

    # Closing the picker lends nothing.
    follow(service, "norv-desktop://lend")
    picker = windows.wait_for("Choose a folder for this project", timeout=20)
    type_into(desktop, picker, ("key", "Escape"))
    event = wait_until(lambda: [e for e in service.reports("event")
                                if e["name"] == "norv-desktop-lent" and e["detail"] != event["detail"]],
                       20, "the second lend event")[0]
    assert event["detail"] == {"cancelled": True}

    # The lend page shows the folder with its right.
    page = open_lend_page(item, inspector)
    wait_until(lambda: str(project) in page.evaluate("document.body.innerText"), 10,
               "the lend page to list the folder")


def test_a_folder_whose_path_is_not_utf8_is_refused(lending, service, tray, windows, desktop):
    odd = Path(os.fsdecode(bytes(desktop.home) + b"/caf\xe9"))
    odd.mkdir()
    # With Latin-1 file names the picker shows "café" and hands back the byte 0xe9.
    app = lending(paired(server=service.url), extra_env={"G_FILENAME_ENCODING": "ISO-8859-1"})
    tray.wait_for_item(timeout=START_TIMEOUT)
    service.wait_for_report("load", timeout=START_TIMEOUT)
    before = app.agent_file.read_text()
    follow(service, "norv-desktop://lend")
    pick_folder(desktop, windows, "Choose a folder for this project", str(desktop.home) + "/caf\u00e9")
    event = service.wait_for_report("event", timeout=20, name="norv-desktop-lent")
    assert event["detail"] == {"error": "Norv can't lend this folder because its path isn't valid "
                                        "UTF-8 text. Rename it and try again."}
    assert app.agent_file.read_text() == before


def test_lend_screen_route_asks_and_writes_the_allowed_bot(lending, service, tray, windows, desktop):
    app = lending(paired(server=service.url, bots=["other"]))
    tray.wait_for_item(timeout=START_TIMEOUT)
    service.wait_for_report("load", timeout=START_TIMEOUT)
    app.report()

    follow(service, "norv-desktop://lend-screen?bot=b_1&name=Ada")  # "_" is no bot id
    event = service.wait_for_report("event", timeout=20, name="norv-desktop-screen")
    assert event["detail"] == {"error": "That isn't a bot Norv knows."}

    follow(service, "norv-desktop://lend-screen?bot=b-1&name=" + urllib.parse.quote("Ada\x07 Lovelace"))
    question = windows.wait_for("Let Ada Lovelace use this computer?", timeout=20)
    time.sleep(0.5)
    type_into(desktop, question, ("key", "Return"))  # the default answer is "Not now"
    windows.wait_gone("Let Ada Lovelace use this computer?")
    event = wait_until(lambda: [e for e in service.reports("event")
                                if e["name"] == "norv-desktop-screen" and "cancelled" in e["detail"]],
                       20, "the cancelled answer")[0]
    assert event["detail"] == {"cancelled": True}
    assert app.agent_json()["screen"] == {"on": False, "bots": ["other"]}

    follow(service, "norv-desktop://lend-screen?bot=b-1&name=Ada")
    question = windows.wait_for("Let Ada use this computer?", timeout=20)
    time.sleep(0.5)
    type_into(desktop, question, ("key", "shift+Tab"), ("key", "space"))  # "Allow"
    event = wait_until(lambda: [e for e in service.reports("event")
                                if e["name"] == "norv-desktop-screen" and "deviceId" in e["detail"]],
                       20, "the allowed answer")[0]
    assert event["detail"]["deviceId"] == "dev-1" and event["detail"]["name"]
    assert app.agent_json()["screen"] == {"on": True, "bots": ["other", "b-1"]}
    assert app.agent_mode() == 0o600


# ---- the agent ends with the client ----

@pytest.mark.parametrize("how", ["signal", "quit"])
def test_the_clients_exit_ends_the_agent(lending, tray, how):
    app = lending(paired())
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    pid = app.report()["pid"]
    assert process_alive(pid)
    if how == "signal":
        app.program.proc.send_signal(signal.SIGTERM)
    else:
        item.click("Quit Norv")
    assert app.program.wait_exit(30) == 0
    wait_until(lambda: not process_alive(pid), 10, "the agent to end")


def test_stop_lending_and_a_killed_client_end_what_the_agent_started(lending, tray, inspector, desktop):
    app = lending(paired())
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    app.report()
    page = open_lend_page(item, inspector)

    def stubborn_command(name):
        """A command the agent started that ignores SIGTERM and SIGHUP; its pid."""
        pid_file = desktop.root / name
        app.order(f"stubborn {pid_file}")
        wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), 20,
                   "the agent's command to start")
        return int(pid_file.read_text())

    command = stubborn_command("first.pid")
    agent = app.report()["pid"]
    page.call("window.norv.invoke('agent_toggle', {on: false})")  # "Stop lending"
    wait_until(lambda: not process_alive(command), 10, "the agent's command to end at the stop")
    assert not process_alive(agent)

    app.agent_started_again()
    page.call("window.norv.invoke('agent_toggle', {on: true})")
    agent = app.report()["pid"]
    command = stubborn_command("second.pid")
    app.program.proc.send_signal(signal.SIGKILL)  # nothing of the client runs any more
    assert app.program.wait_exit(10) == -signal.SIGKILL
    wait_until(lambda: not process_alive(agent) and not process_alive(command), 10,
               "the agent and its command to end after the client was killed")


def guards_of(pid):
    """The guard processes ("norv guard") that the client `pid` started."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if name == "norv guard" and parent == pid:
            found.append(int(entry.name))
    return found


def agents_of(app):
    """The pids of the running fake agents that report to this test's file."""
    wanted = f"FAKE_AGENT_REPORT={app.report_path}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or not process_alive(int(entry.name)):
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().split(b"\0")
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if str(FAKE_AGENT).encode() in cmdline and wanted in environ:
            found.append(int(entry.name))
    return found


def agent_record(desktop):
    """The pid in agent.pid, or None."""
    path = desktop.data_home / "com.quorimtal.norv" / "agent.pid"
    try:
        return int(path.read_text().split("\n")[0].removeprefix("pid "))
    except (OSError, ValueError):
        return None


def test_a_client_killed_with_its_guards_leaves_no_agent_and_the_next_start_runs_one(
        lending, tray, desktop):
    app = lending(paired())
    tray.wait_for_item(timeout=START_TIMEOUT)
    first = app.report()["pid"]
    wait_until(lambda: agent_record(desktop) == first, 10, "the agent's record")
    pid_file = desktop.root / "command.pid"
    app.order(f"stubborn {pid_file}")
    wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), 20,
               "the agent's command to start")
    command = int(pid_file.read_text())
    left = [first, command]
    try:
        # As `pkill -9 norv` does: the client and every guard at once.
        guards = guards_of(app.program.proc.pid)
        assert guards, "the client has no guard"
        app.program.proc.send_signal(signal.SIGKILL)
        for guard in guards:
            os.kill(guard, signal.SIGKILL)
        assert app.program.wait_exit(10) == -signal.SIGKILL
        wait_until(lambda: not process_alive(first), 2, "the agent to die with its guard")
        assert agents_of(app) == []

        app.agent_started_again()
        again = lending()
        second = again.report()["pid"]
        left.append(second)
        assert second != first
        # What the killed agent started goes before the new agent starts.
        assert not process_alive(command), "the killed agent's command outlived the next start"
        assert agents_of(again) == [second]
        wait_until(lambda: agent_record(desktop) == second, 10, "the new agent's record")
    finally:
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def test_a_line_without_end_and_a_nul_do_not_cost_memory_or_stop_lending(lending, tray, inspector):
    app = lending(paired())
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    app.report()
    page = open_lend_page(item, inspector)
    status = lambda: page.call("window.norv.invoke('agent_status', {})")
    status()
    rss_before = resident_kib(app.program.proc.pid)

    app.order("unended 300", "out after the long line")
    wait_until(lambda: status()["log"][-1:] == ["after the long line"], 90,
               "the line after 300 MiB without a line feed")
    growth_mib = (resident_kib(app.program.proc.pid) - rss_before) / 1024
    assert growth_mib < 64, f"the client grew by {growth_mib:.0f} MiB"
    log = status()["log"]
    assert log[-2] == "x" * (1024 * 1024)  # cut at 1 MiB
    cut_notes = [m for area, m in app.program.logs() if area == "lending" and "longer than 1 MiB" in m]
    assert len(cut_notes) == 1

    app.order("nul", "out after the nul")
    wait_until(lambda: status()["log"][-1:] == ["after the nul"], 20, "the line after the NUL")
    log = status()["log"]
    assert log[-2] == "a\x00b"
    time.sleep(2.5)  # the exit watcher would have seen the agent end
    assert status()["running"] is True
    assert not any(line.startswith("Lending stopped") for line in status()["log"])


def process_alive(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return False
    return state != "Z"


def test_lend_screen_opens_the_lend_window_when_the_desktop_cannot_be_lent(lending, service, tray, windows, desktop):
    app = lending(paired(server=service.url), extra_env={"XDG_SESSION_TYPE": "wayland"})
    tray.wait_for_item(timeout=START_TIMEOUT)
    service.wait_for_report("load", timeout=START_TIMEOUT)
    follow(service, "norv-desktop://lend-screen?bot=b-2&name=" + urllib.parse.quote("\x01 \t"))
    question = windows.wait_for("Let This bot use this computer?", timeout=20)
    time.sleep(0.5)
    type_into(desktop, question, ("key", "shift+Tab"), ("key", "space"))
    windows.wait_for("Lend this computer", timeout=START_TIMEOUT)
    event = service.wait_for_report("event", timeout=20, name="norv-desktop-screen")
    assert event["detail"]["deviceId"] == "dev-1"
    assert app.agent_json()["screen"] == {"on": True, "bots": ["b-2"]}


def test_lend_page_lends_a_folder_through_the_picker(lending, tray, windows, desktop, inspector):
    docs = desktop.home / "Docs"
    docs.mkdir()
    app = lending(paired())
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    app.report()
    app.agent_started_again()
    page = open_lend_page(item, inspector)
    wait_until(lambda: page.evaluate("document.getElementById('add-read').disabled") is False, 10,
               "the lend page to draw")
    page.evaluate("document.getElementById('add-read').click(); true")
    pick_folder(desktop, windows, "Choose a folder to lend to Norv", docs)
    wait_until(lambda: app.agent_json()["folders"] == [{"path": str(docs), "canChange": False}], 10,
               "the folder to be lent")
    assert app.agent_mode() == 0o600
    app.report()  # the agent restarted with the folder
    wait_until(lambda: str(docs) in page.evaluate("document.body.innerText"), 10,
               "the lend page to list the folder")


# ---- lending from this computer's copy of the server ----

LOCAL_SERVER = REPO / "tests" / "fixtures" / "local_server"
APP_ID = "com.quorimtal.norv"


@pytest.fixture
def packaged(norv_binary):
    """The client as installed: its binary (a hard link, so its folder is the resource
    folder) beside `server`, the fixture server package holding our fake agent as its
    apps/agent. All of it in a folder of the build tree that only its owner may open, since
    the client runs nothing from below a folder others may write, as /tmp is. Bun's install
    there waits for `go` to exist."""
    root = norv_binary.parent / "private-tmp"
    root.mkdir(exist_ok=True)
    os.chmod(root, 0o700)
    folder = Path(tempfile.mkdtemp(prefix="packaged-", dir=root))
    try:
        os.link(norv_binary, folder / "norv")
        server = folder / "server"
        shutil.copytree(LOCAL_SERVER, server, ignore=shutil.ignore_patterns("node_modules"))
        (server / "apps" / "agent" / "src").mkdir(parents=True)
        shutil.copy(FAKE_AGENT, server / "apps" / "agent" / "src" / "index.ts")
        bun = folder / "bun"
        bun.write_text(f"""#!/bin/sh
if [ "$1" = install ]; then
  i=0
  while [ ! -e '{folder / "go"}' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
fi
exec '{BUN}' "$@"
""")
        os.chmod(bun, 0o755)
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# The copy is installed once per version, after the client has started: on the first
# "Just me", and on the first start after each update. Lending that found no agent then
# starts as soon as the copy holding it is ready.
def test_a_paired_start_lends_once_the_copy_of_the_server_is_installed(
        packaged, service, tray, desktop, launch):
    settings = Path(desktop.config_home) / APP_ID / "desktop.json"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text(json.dumps({"server": "this-computer"}))
    write_agent_file(desktop, paired())
    data = packaged / "data"
    control, report = desktop.root / "agent-control", desktop.root / "agent-report.json"
    control.write_text("")
    program = launch([packaged / "norv"], {
        **CLIENT_ENV, "XDG_DATA_HOME": str(data), "BUN_PATH": str(packaged / "bun"),
        "NORV_FAKE_RIG_URL": service.url, "XDG_SESSION_TYPE": "x11",
        "FAKE_AGENT_CONTROL": str(control), "FAKE_AGENT_REPORT": str(report)})
    app = Lending(desktop, program, control, report)
    item = tray.wait_for_item(timeout=START_TIMEOUT)

    # Start-up looked for the agent while the copy was being installed.
    program.wait_for_log(r"^\[norv\] lending: Can't find Norv's agent \(apps/agent\)\.",
                         timeout=START_TIMEOUT)
    wait_for_entry(item, AGENT_STATE, "Paired, nothing lent")
    assert not report.exists()

    (packaged / "go").touch()
    runtime = data / APP_ID / "this-computer" / "runtime"
    started = app.report(timeout=START_TIMEOUT)
    assert started["argv"] == [str(runtime / "apps" / "agent" / "src" / "index.ts"), "run"]
    assert (runtime / ".installed").exists()
    wait_for_entry(item, AGENT_STATE, "Connecting\u2026")
    app.order("out Connected to " + service.url)
    wait_for_entry(item, AGENT_STATE, "Connected, nothing lent")
