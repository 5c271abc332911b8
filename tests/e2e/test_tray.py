"""The real client's tray, as a tray host sees it over D-Bus: the entry it registers, the
menu it exports (texts, enabled flags, the screen check mark from the agent file) and what
its items do when clicked."""
import json
import os
import re
import struct
from pathlib import Path

import pytest

from rig.waiting import wait_until

REPO = Path(__file__).resolve().parents[2]
VERSION = re.search(r"project\(norv VERSION ([^\s)]+)",
                    (REPO / "CMakeLists.txt").read_text()).group(1)
# No Bun on this search path, so the agent never starts and the lending summary follows the
# agent file alone.
NO_BUN_PATH = "/usr/local/bin:/usr/bin:/bin"

MAIN = "Norv"
CONNECT = "Welcome to Norv"
LEND = "Lend this computer"

MENU_AT_START = [
    # (type, label, enabled, toggle type)
    ("standard", "Open Norv", True, ""),
    ("standard", "Nothing needs you", True, ""),
    ("separator", "", True, ""),
    ("standard", "Lend this computer\u2026", True, ""),
    ("standard", "Not lent", False, ""),
    ("standard", "Lend this computer's screen", True, "checkmark"),
    ("standard", "No bot is using your computer", False, ""),
    ("standard", "Server and sign-in\u2026", True, ""),
    ("separator", "", True, ""),
    ("standard", f"Norv {VERSION}", False, ""),
    ("standard", "Quit Norv", True, ""),
]


def write_agent_file(desktop, text):
    folder = desktop.home / ".norv"
    folder.mkdir(exist_ok=True)
    path = folder / "agent.json"
    path.write_text(text)
    os.chmod(path, 0o600)


def agent_json(token=None, folders=(), screen_on=False):
    record = {}
    if token:
        record.update(server="https://norv.example", token=token, deviceId="dev-1")
    record["folders"] = [{"path": p, "canChange": c} for p, c in folders]
    record["screen"] = {"on": screen_on, "bots": []}
    return json.dumps(record, indent=2)


def start_client(norv, tray, server=None):
    """Starts the client (on `server` when given, else with none saved) and returns it with
    its tray entry once the entry has registered."""
    env = {"PATH": NO_BUN_PATH}
    if server:
        env["NORV_SERVER"] = server
    program = norv(env=env)
    return program, tray.wait_for_item(timeout=30)


def png_size(path):
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_entry_registers_with_the_menu_in_order(norv, tray):
    program, item = start_client(norv, tray)
    properties = item.properties()
    assert (properties["Id"], properties["Status"]) == ("norv", "Active")
    icon = Path(properties["IconThemePath"]) / (properties["IconName"] + ".png")
    assert png_size(icon) == (32, 32)

    menu = item.menu()
    assert [(m.type, m.label, m.enabled, m.toggle_type) for m in menu] == MENU_AT_START
    assert item.entries()["Lend this computer's screen"].toggle_state == 0  # no agent file
    assert all(not m.children for m in menu)
    assert program.running()


def test_the_icon_replaces_a_link_in_its_place(norv, tray, desktop):
    # A link of the user's own where the icon goes: the icon takes the link's place, never
    # writes through it, so what the link points to keeps its bytes.
    tray_folder = desktop.runtime_dir / "com.quorimtal.norv" / "tray"
    tray_folder.mkdir(parents=True)
    notes = desktop.home / "notes.txt"
    notes.write_text("mine")
    (tray_folder / "norv-tray.png").symlink_to(notes)

    program, item = start_client(norv, tray)
    properties = item.properties()
    icon = Path(properties["IconThemePath"]) / (properties["IconName"] + ".png")
    assert icon == tray_folder / "norv-tray.png"
    assert not icon.is_symlink()
    assert png_size(icon) == (32, 32)
    assert notes.read_text() == "mine"
    assert program.running()


@pytest.mark.parametrize("agent_file, checked, summary", [
    (agent_json(token="tok", folders=[("/home/u/code", True), ("/home/u/docs", False)],
                screen_on=True), 1, "Lending is off"),
    (agent_json(token="tok"), 0, "Paired, nothing lent"),
    (agent_json(token="tok", folders=[("/home/u/code", True)]), 0, "Lending is off"),
    (agent_json(screen_on=True), 1, "Not lent"),
    # A folder without canChange makes the whole file unreadable: it reads as empty.
    ('{"token": "tok", "folders": [{"path": "/x"}], "screen": {"on": true, "bots": []}}',
     0, "Not lent"),
], ids=["paired-two-folders-screen", "paired-nothing-lent", "paired-one-folder",
        "unpaired-screen-on", "damaged-file"])
def test_agent_file_sets_screen_check_and_summary(norv, tray, desktop, agent_file, checked,
                                                   summary):
    write_agent_file(desktop, agent_file)
    _program, item = start_client(norv, tray)

    def shown():  # the screen check mark, then the agent-state entry (text, enabled)
        menu = item.menu()
        return menu[5].toggle_state, menu[4].label, menu[4].enabled
    expected = (checked, summary, False)
    try:  # the summary arrives with the first refresh, right after the entry is built
        wait_until(lambda: shown() == expected, 10, f"the tray to show {expected}")
    except TimeoutError:
        pass
    assert shown() == expected


@pytest.mark.parametrize("label", ["Open Norv", "Nothing needs you"])
def test_open_items_show_the_hidden_main_window_again(norv, tray, windows, service, label):
    _program, item = start_client(norv, tray, server=service.url)
    window = windows.wait_for(MAIN, timeout=30)
    service.wait_for_report("load", timeout=30)

    windows.request_close(window.id)  # closing the main window only hides it
    windows.wait_gone(MAIN)
    assert [w.id for w in windows.find(MAIN)] == [window.id]

    item.click(label)
    assert windows.wait_for(MAIN).id == window.id
    assert windows.find(CONNECT) == []


def test_open_without_a_server_shows_the_connect_window(norv, tray, windows):
    _program, item = start_client(norv, tray)
    window = windows.wait_for(CONNECT, timeout=30)  # no server saved: connect opens at start
    windows.request_close(window.id)  # an ordinary window really closes
    wait_until(lambda: not windows.find(CONNECT), 10, "the connect window to be destroyed")

    item.click("Open Norv")
    assert windows.wait_for(CONNECT, timeout=20).size == (820, 640)
    assert windows.find(MAIN) == []


@pytest.mark.parametrize("label, title, size", [
    ("Lend this computer\u2026", LEND, (480, 680)),
    ("Server and sign-in\u2026", CONNECT, (820, 640)),
])
def test_item_opens_its_window_once(norv, tray, windows, service, label, title, size):
    _program, item = start_client(norv, tray, server=service.url)
    main = windows.wait_for(MAIN, timeout=30)
    assert windows.find(title) == []

    item.click(label)
    assert windows.wait_for(title, timeout=20).size == size
    # A second click raises the same window. The host's clicks reach the client in order,
    # so once the hidden main window is back, the second click has been handled too.
    windows.request_close(main.id)
    windows.wait_gone(MAIN)
    item.click(label)
    item.click("Open Norv")
    windows.wait_for(MAIN)
    assert len(windows.find(title)) == 1


def test_disabled_items_do_nothing_when_clicked(norv, tray, windows, service):
    program, item = start_client(norv, tray, server=service.url)
    windows.wait_for(MAIN, timeout=30)
    entries = item.entries()
    mark = program.mark()

    # The update item with nothing pending: no restart (which would leave the bus and
    # register a new entry), and the agent-state item has no action.
    item.click(entries[f"Norv {VERSION}"].id)
    item.click(entries["Not lent"].id)
    item.click("Server and sign-in\u2026")  # runs after the two above
    windows.wait_for(CONNECT, timeout=20)
    assert program.running()
    assert tray.registered == [f"{item.bus_name}{item.path}"]
    assert [(m.label, m.enabled) for m in item.menu()][9] == (f"Norv {VERSION}", False)
    assert not [line for line in program.lines[mark:] if line.startswith("[norv] updates")]


def test_quit_ends_the_program_with_status_0(norv, tray, windows, service):
    program, item = start_client(norv, tray, server=service.url)
    windows.wait_for(MAIN, timeout=30)
    service.wait_for_report("load", timeout=30)
    item.click(LEND + "\u2026")
    windows.wait_for(LEND, timeout=20)

    item.click("Quit Norv")
    assert program.wait_exit(timeout=20) == 0
    wait_until(lambda: not tray.registered, 10, "the entry to leave the tray")
    assert windows.find(MAIN) == [] and windows.find(LEND) == []
