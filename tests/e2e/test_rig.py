"""The rig itself, proven against the stand-in GTK program: each fake sees what a real
desktop would, and the harness catches logs, exit codes and hangs."""
import asyncio
import os
import stat
from pathlib import Path

import aiohttp
import pytest

from rig import processes
from rig.waiting import wait_until


def test_each_test_gets_a_private_desktop(desktop, bus, windows):
    env = desktop.env
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        assert Path(env[name]).is_dir() and Path(env[name]).is_relative_to(desktop.root), name
    assert stat.S_IMODE(os.stat(env["XDG_RUNTIME_DIR"]).st_mode) == 0o700
    assert env["DISPLAY"] == desktop.display != os.environ.get("DISPLAY")
    # A clean bus: nobody but the bus itself owns a well-known name, and nothing activates.
    (names,) = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "ListNames")
    assert [n for n in names if not n.startswith(":")] == ["org.freedesktop.DBus"]
    (activatable,) = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "ListActivatableNames")
    assert activatable == ["org.freedesktop.DBus"]
    assert windows.screen_size() == (1920, 1080)


def test_window_is_seen_with_title_and_size(standin, windows, desktop, tmp_path):
    program = standin("--title", "Lend this computer…", "--size", "640x480")
    program.wait_for_log(r"^\[norv\] standin: window shown$", timeout=20)
    window = windows.wait_for("Lend this computer…")
    assert window.size == (640, 480)
    assert window.mapped
    assert windows.find("Lend this computer") == []  # titles match exactly
    assert ("standin", "window shown") in program.logs()

    shot = desktop.screenshot(tmp_path / "screen.png")
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    with pytest.raises(TimeoutError, match="never printed"):
        program.wait_for_log("never printed", timeout=0.3)
    program.stop()
    windows.wait_gone("Lend this computer…")


def test_close_request_reaches_the_program(standin, windows):
    program = standin("--title", "Close me", "--quit-code", "4")
    window = windows.wait_for("Close me", timeout=20)
    windows.request_close(window.id)  # GTK's default answer destroys the window; it then quits
    assert program.wait_exit(timeout=10) == 4
    assert windows.find("Close me") == []
    assert windows.info(window.id) is None  # a window gone is asked of as gone, not an error


def test_notification_is_recorded(standin, notifications):
    program = standin("--notify", "Ada is asking first", "Open Norv to answer.")
    note = notifications.wait_for("Ada is asking first", timeout=20)
    assert (note.app_name, note.body) == ("Norv stand-in", "Open Norv to answer.")
    program.wait_for_log(f"notified {note.id}$")
    assert len(notifications.records) == 1


def test_tray_item_registers_and_its_menu_is_read_and_clicked(standin, tray):
    program = standin("--tray", "--quit-code", "3")
    item = tray.wait_for_item(timeout=20)
    assert item["Title"] == "Norv stand-in"
    assert item["Status"] == "Active"
    icon = os.path.join(item["IconThemePath"], item["IconName"] + ".png")
    assert open(icon, "rb").read(8) == b"\x89PNG\r\n\x1a\n"

    menu = item.menu()
    assert [(m.type, m.label, m.enabled) for m in menu] == [
        ("standard", "Open stand-in", True),
        ("standard", "Nothing needs you", True),
        ("standard", "Not lent", False),
        ("separator", "", True),
        ("standard", "Lend the screen", True),
        ("standard", "Quit stand-in", True),
    ]
    check = item.entries()["Lend the screen"]
    assert (check.toggle_type, check.toggle_state) == ("checkmark", 1)

    mark = program.mark()
    item.click("Open stand-in")
    program.wait_for_log("clicked Open stand-in", since=mark)
    item.click("Lend the screen")
    program.wait_for_log("toggled False", since=mark)
    assert item.entries()["Lend the screen"].toggle_state == 0

    item.click("Quit stand-in")
    assert program.wait_exit(timeout=10) == 3
    wait_until(lambda: not tray.registered, 5, "the item to leave the tray")


@pytest.mark.parametrize("opener", ["gio open", "stand-in"])
def test_fake_browser_receives_urls(opener, launch, standin, browser):
    url = "https://example.test/sign-in?state=abc&next=%2Fhome"
    if opener == "gio open":
        assert launch(["gio", "open", url]).wait_exit(timeout=10) == 0
    else:  # GIO's g_app_info_launch_default_for_uri, as the client calls it
        standin("--open-url", url)
    assert browser.wait_for_url(url) == url
    assert browser.urls() == [url]


def test_service_page_loads_in_webkit_and_is_driven(standin, service):
    service.respond("/api/state", json={"threads": [{"id": "t1", "status": "needs_you"}]})
    standin("--url", service.url + "/")
    load = service.wait_for_report("load", timeout=30)
    assert load["location"] == service.url + "/"
    assert load["desktop"] == {"system": "linux", "standin": True}

    # The page runs what the test asks and its requests are recorded with their headers.
    state = service.run_script("fetch('/api/state', {headers: {'x-test': '1'}}).then(r => r.json())")
    assert state == {"threads": [{"id": "t1", "status": "needs_you"}]}
    request = service.wait_for_request("/api/state")
    assert request.headers["x-test"] == "1"

    service.run_script("window.dispatchEvent(new CustomEvent('norv-desktop-update', "
                       "{ detail: '1.2.3' })); true")
    event = service.wait_for_report("event", name="norv-desktop-update")
    assert event["detail"] == "1.2.3"

    service.navigate(service.url + "/?again")
    service.wait_for_report("load", location=service.url + "/?again")


def test_service_answers_health_and_configured_paths(service):
    async def fetch_all():
        async with aiohttp.ClientSession() as session:
            out = []
            for path in ("/health", "/api/computers", "/missing"):
                async with session.get(service.url + path, headers={"cookie": "s=1"}) as r:
                    out.append((r.status, await r.json()))
            return out
    service.respond("/api/computers", status=401, json={"error": "Sign in"})
    assert asyncio.run(fetch_all()) == [
        (200, {"ok": True}), (401, {"error": "Sign in"}), (404, {"error": "not found"})]
    assert [r.path for r in service.requests()] == ["/health", "/api/computers", "/missing"]
    assert service.requests("/api/computers")[0].headers["cookie"] == "s=1"


def test_service_websocket_checks_handshake_records_pings_and_sends(service):
    service.ws_require(cookie="session=abc", origin=service.url)
    service.ws_send({"type": "notify", "tag": "t", "title": "Hi"})  # queued for the next client
    url = service.url + "/ws?client=desktop&system=linux"

    async def client():
        async with aiohttp.ClientSession() as session:
            statuses = []
            for headers in ({"cookie": "session=zzz", "origin": service.url},
                            {"cookie": "session=abc", "origin": "http://evil.test"}):
                with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                    await session.ws_connect(url, headers=headers)
                statuses.append(refused.value.status)
            headers = {"cookie": "session=abc", "origin": service.url}
            async with session.ws_connect(url, headers=headers, autoping=False) as ws:
                first = await ws.receive_json(timeout=5)
                await ws.ping(b"")
                pong = await ws.receive(timeout=5)
                await asyncio.to_thread(service.ws_send, {"type": "thread.upserted"})
                second = await ws.receive_json(timeout=5)
                await asyncio.to_thread(service.ws_send, b"\x00\xff")
                binary = await ws.receive(timeout=5)
                await asyncio.to_thread(service.ws_close_all)
                closing = await ws.receive(timeout=5)
            return statuses, first, pong.type, second, (binary.type, binary.data), closing.type
    statuses, first, pong, second, binary, closing = asyncio.run(client())
    assert statuses == [401, 403]
    assert first == {"type": "notify", "tag": "t", "title": "Hi"}
    assert pong == aiohttp.WSMsgType.PONG
    assert second == {"type": "thread.upserted"}
    assert binary == (aiohttp.WSMsgType.BINARY, b"\x00\xff")
    assert closing == aiohttp.WSMsgType.CLOSE
    assert [c.rejected for c in service.ws_clients] == ["cookie", "origin", None]
    accepted = service.wait_for_ws_client()
    assert accepted.query == {"client": "desktop", "system": "linux"}
    assert accepted.pings == [b""]


def test_program_that_hangs_is_ended_at_teardown(launch):
    program = launch(["sleep", "600"])
    with pytest.raises(TimeoutError):
        program.wait_exit(timeout=0.2)
    program.stop()
    assert program.proc.returncode == -15  # SIGTERM, no waiting for the sleep



def test_what_a_program_started_is_ended_with_it_even_out_of_its_group(launch, desktop):
    # A child in a session of its own, which the program's process group does not reach:
    # the rig still ends it with the program, by its pid.
    marker = desktop.root / "escaped.pid"
    program = launch(["/bin/sh", "-c", f"setsid sleep 600 & echo $! > '{marker}'; exec sleep 600"])
    pid = int(wait_until(lambda: marker.exists() and marker.read_text().strip(), 5,
                         "the escaped child's pid"))
    # The shell writes the pid before the child has run setsid: wait until it has left the
    # program's group (and become sleep), or the group's signal would end it first.
    def escaped():
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            return False
        return int(fields[2]) != program.proc.pid and Path(f"/proc/{pid}/comm").read_text() == "sleep\n"
    wait_until(escaped, 5, "the child to leave the program's group")
    start = wait_until(lambda: program.started_processes().get(pid, (None, None))[1], 5,
                       "the rig to see the escaped child")
    assert program.stop() == [f"sleep ({pid})"]
    assert not processes.alive_as(pid, start)
