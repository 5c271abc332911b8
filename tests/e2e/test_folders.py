"""The client's own folders on disk: its config, data and cache folders are the user's alone
whatever the home folder and the umask let others see, one that another account could
change is never used, and start-up removes what killed writers of ours left in them."""
import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from rig.waiting import wait_until

APP = "com.quorimtal.norv"
NOBODY = 65534


def mode(path):
    return os.lstat(path).st_mode & 0o7777


def nobody_reads(path):
    """Whether another account (nobody) can read the file."""
    done = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                           "cat", str(path)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=10)
    return done.returncode == 0


@pytest.fixture
def open_home():
    """A home folder as `useradd -m` makes it with the umask 022 (0755, under a folder all
    may pass), with the XDG variables unset, so the client takes ~/.config, ~/.local/share
    and ~/.cache; the umask of such a session while the test runs."""
    root = Path(tempfile.mkdtemp(prefix="norv-e2e-home-"))
    old_mask = os.umask(0o022)
    try:
        os.chmod(root, 0o755)
        home = root / "home"
        home.mkdir(mode=0o755)
        yield home
    finally:
        os.umask(old_mask)
        shutil.rmtree(root, ignore_errors=True)


def test_the_clients_folders_are_the_users_alone(norv, service, open_home):
    home = open_home
    config, data, cache = home / ".config" / APP, home / ".local" / "share" / APP, home / ".cache" / APP
    # An earlier version left the data folder open, and the session cookies in it.
    cookies = data / "webkit" / "cookies.sqlite"
    cookies.parent.mkdir(parents=True, mode=0o755)
    for folder in (home / ".local", home / ".local" / "share", data, cookies.parent):
        os.chmod(folder, 0o755)
    cookies.write_text("session")
    os.chmod(cookies, 0o644)
    can_switch = os.geteuid() == 0
    if can_switch:
        assert nobody_reads(cookies), "the rig: nobody reads what an open folder holds"

    norv(env={"HOME": str(home), "XDG_CONFIG_HOME": "", "XDG_DATA_HOME": "",
              "XDG_CACHE_HOME": "", "NORV_SERVER": service.url})
    # The main window shows the server's page: the settings are saved and WebKit runs.
    service.wait_for_report("load", timeout=30)
    assert (config / "desktop.json").is_file()
    wait_until(lambda: (data / "webkit").is_dir() and (cache / "webkit").is_dir(), 10,
               "WebKit's data and cache folders")

    modes = {name: oct(mode(folder)) for name, folder in
             (("config", config), ("data", data), ("cache", cache))}
    assert modes == {"config": "0o700", "data": "0o700", "cache": "0o700"}
    # The parents made for them are private too; those that were there are left as they were.
    assert mode(home / ".config") == 0o700
    assert mode(home / ".cache") == 0o700
    assert mode(home / ".local" / "share") == 0o755
    assert mode(home) == 0o755

    if not can_switch:
        pytest.skip("reading as another account (nobody) needs root")
    written = cache / "written-by-a-writer"
    written.write_text("private")  # 0644 with this umask, as any writer's file
    for path in (config / "desktop.json", cookies, written):
        assert not nobody_reads(path), f"nobody read {path}"
    (home / "readable").write_text("open")
    assert nobody_reads(home / "readable"), "the rig: nobody reads a file of the open home"


def test_start_up_removes_what_killed_writers_left(norv, desktop):
    # Nothing writes these files in this run (no server saved, this computer not paired):
    # only the start-up's clean-up can remove their temporaries.
    left = [desktop.config_home / APP / "desktop.json.tmp-0123456789ab",
            desktop.data_home / APP / "agent.pid.tmp-abcdef012345"]
    kept = desktop.data_home / APP / "agent.pid.tmp-not-a-writers"
    for path in left + [kept]:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("half written")

    program = norv()
    wait_until(lambda: not any(path.exists() for path in left), 20,
               "the temporaries beside desktop.json and agent.pid to be removed")
    assert kept.exists()
    assert program.running()


def as_nobody(*argv):
    """Runs a command as another account (nobody); fails the test when it fails."""
    subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                    *map(str, argv)],
                   stdin=subprocess.DEVNULL, check=True, timeout=10)


@pytest.fixture
def shared_root():
    """A folder that every account may pass through, to hold folders shared with others."""
    root = Path(tempfile.mkdtemp(prefix="norv-e2e-shared-"))
    os.chmod(root, 0o755)
    yield root
    shutil.rmtree(root, ignore_errors=True)


def everything_under(folder):
    """Every path under the folder, links not followed, with what each is."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = Path(parent) / name
            found[path] = "link" if path.is_symlink() else "folder" if path.is_dir() else "file"
    return found


# What another account does in the shared folder before the client starts; each returns the
# folder that XDG_DATA_HOME or XDG_CONFIG_HOME names. The client must refuse its folder there.
def nobody_makes_the_folder(shared, server_url):
    as_nobody("mkdir", "-m", "0777", shared / APP)
    as_nobody("sh", "-c", 'printf "%s" "$1" > "$2"', "-",
              json.dumps({"server": server_url}), shared / APP / "desktop.json")
    return shared


def nobody_links_the_folder(shared, server_url):
    nobody_makes_the_folder(shared, server_url)
    as_nobody("mv", shared / APP, shared / "theirs")
    as_nobody("ln", "-s", shared / "theirs", shared / APP)
    return shared


def nobody_links_a_parent(shared, server_url):
    """The folder named is still to be made, below another account's link."""
    as_nobody("mkdir", "-m", "0777", shared / "theirs")
    as_nobody("ln", "-s", shared / "theirs", shared / "home")
    return shared / "home" / "share"


def nothing_made_yet(shared, server_url):
    return shared  # others may write the folder and it is not sticky: they could swap ours later


REFUSED_FOLDERS = [
    pytest.param("XDG_DATA_HOME", 0o1777, nobody_makes_the_folder, id="data-made-by-nobody"),
    pytest.param("XDG_CONFIG_HOME", 0o1777, nobody_makes_the_folder, id="config-made-by-nobody"),
    pytest.param("XDG_DATA_HOME", 0o1777, nobody_links_the_folder, id="data-a-link-of-nobody"),
    pytest.param("XDG_DATA_HOME", 0o1777, nobody_links_a_parent, id="data-below-a-link-of-nobody"),
    pytest.param("XDG_DATA_HOME", 0o777, nothing_made_yet, id="data-open-not-sticky"),
    pytest.param("XDG_CONFIG_HOME", 0o777, nothing_made_yet, id="config-open-not-sticky"),
]


@pytest.mark.parametrize("variable, shared_mode, other_account", REFUSED_FOLDERS)
def test_a_folder_others_could_change_is_never_used(norv, service, windows, shared_root, variable,
                                                    shared_mode, other_account):
    if os.geteuid() != 0:
        pytest.skip("another account (nobody) making the client's folder needs root")
    shared = shared_root / "shared"
    shared.mkdir()
    os.chmod(shared, shared_mode)
    named = other_account(shared, service.url)
    before = everything_under(shared)
    env = {variable: str(named)}
    if variable == "XDG_DATA_HOME":
        # Where the page loaded, WebKit would keep its cookies in the data folder.
        env["NORV_SERVER"] = service.url

    program = norv(env=env)
    folder = named / APP
    program.wait_for_log(
        "^" + re.escape(f"[norv] folders: Norv won't use {folder}: it must belong to you and no "
                        "one else may change it.") + "$", timeout=20)
    dialog = windows.wait_for("Norv", timeout=20)
    assert program.running(), "the client ended before its dialog was closed"
    windows.request_close(dialog.id)
    assert program.wait_exit(10) != 0

    # Judged before anything is made: nothing in the refused folder, nor where a link leads.
    assert everything_under(shared) == before
    assert service.requests("/") == [], "the server named there was loaded"
    assert service.reports("load") == []


def test_a_folder_made_in_a_sticky_shared_folder_is_used(norv, service, shared_root):
    data_shared, config_shared = shared_root / "data", shared_root / "config"
    for shared in (data_shared, config_shared):
        shared.mkdir()
        os.chmod(shared, 0o1777)
    program = norv(env={"XDG_DATA_HOME": str(data_shared), "XDG_CONFIG_HOME": str(config_shared),
                        "NORV_SERVER": service.url})
    service.wait_for_report("load", timeout=30)
    data, config = data_shared / APP, config_shared / APP
    assert json.loads((config / "desktop.json").read_text())["server"] == service.url
    wait_until(lambda: (data / "webkit").is_dir(), 10, "WebKit's data folder")
    for folder in (data, config):
        info = os.lstat(folder)
        assert (info.st_uid, oct(info.st_mode & 0o7777)) == (os.geteuid(), "0o700"), folder
    assert program.running()
    assert not [line for line in program.lines if "won't use" in line]


def test_without_a_display_a_refused_folder_is_still_said(tmp_path, norv_binary):
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o777)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=str(tmp_path), XDG_CONFIG_HOME=str(shared), XDG_RUNTIME_DIR=str(tmp_path),
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    done = subprocess.run([norv_binary], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode != 0
    assert done.stderr.splitlines() == [
        f"[norv] folders: Norv won't use {shared}: it must belong to you and no one else may "
        "change it.",
        f"[norv] folders: Norv won't use {shared / APP}: it must belong to you and no one else "
        "may change it."]


def nobody_writes(path, text):
    as_nobody("sh", "-c", 'printf "%s" "$1" > "$2"', "-", text, path)


def contents(folder):
    """Every path under the folder with what it is, and what each file holds."""
    return {path: (kind, path.read_bytes() if kind == "file" else
                   os.readlink(path) if kind == "link" else None)
            for path, kind in everything_under(folder).items()}


# The client's folders of each kind, in the folder that the variable names, with what
# another account puts there that the client would read: its settings choosing a server,
# its session cookies, its pairing, its tray icon.
FOLDER_KINDS = {
    "config": ("XDG_CONFIG_HOME", APP, "desktop.json"),
    "data": ("XDG_DATA_HOME", APP, "webkit/cookies.sqlite"),
    "cache": ("XDG_CACHE_HOME", APP, "webkit/WebKitCache/record"),
    "agent": ("HOME", ".norv", "agent.json"),
    "runtime": ("XDG_RUNTIME_DIR", APP, "tray/norv-tray.png"),
}


def file_of_nobody(folder, entry, outside, server_url):
    """Nobody's own file, or for the tray icon its link to a file of the user's."""
    if entry.name == "norv-tray.png":
        as_nobody("ln", "-s", outside / "mine.txt", entry)
    else:
        nobody_writes(entry, json.dumps({"server": server_url, "token": "theirs",
                                         "folders": [{"path": "/", "canChange": True}]}))


def hard_link_of_nobody(folder, entry, outside, server_url):
    """Nobody's hard link to a file of theirs outside the folder."""
    nobody_writes(outside / "theirs", "theirs")
    as_nobody("ln", outside / "theirs", entry)


INSIDE = [
    # The folder was open to others once, and an earlier start narrowed it.
    pytest.param(file_of_nobody, 0o700, id="file-narrowed-earlier"),
    # The folder is open to others still: this start narrows it, then refuses it.
    pytest.param(hard_link_of_nobody, 0o777, id="hard-link-open-now"),
]


@pytest.mark.parametrize("kind", FOLDER_KINDS)
@pytest.mark.parametrize("place, folder_mode", INSIDE)
def test_a_folder_holding_another_accounts_entry_is_never_used(norv, service, windows,
                                                               shared_root, kind, place,
                                                               folder_mode):
    if os.geteuid() != 0:
        pytest.skip("another account (nobody) putting a file in the client's folder needs root")
    variable, name, entry_name = FOLDER_KINDS[kind]
    base, outside = shared_root / "base", shared_root / "outside"
    base.mkdir(mode=0o755)
    outside.mkdir()
    os.chmod(outside, 0o1777)
    (outside / "mine.txt").write_text("mine")
    folder = base / name
    folder.mkdir()
    os.chmod(folder, 0o777)
    entry = folder / entry_name
    for parent in reversed(entry.relative_to(folder).parents[:-1]):
        (folder / parent).mkdir()
        os.chmod(folder / parent, 0o777)  # the user's, open to others as the folder was
    place(folder, entry, outside, service.url)
    os.chmod(folder, folder_mode)
    before = contents(shared_root)

    program = norv(env={variable: str(base), "NORV_SERVER": service.url})
    program.wait_for_log(
        "^" + re.escape(f"[norv] folders: Norv won't use {entry}: it must belong to you and no "
                        "one else may change it.") + "$", timeout=20)
    windows.request_close(windows.wait_for("Norv", timeout=20).id)
    assert program.wait_exit(10) != 0

    # Nothing read or written there: no server loaded, no file changed, the user's own file
    # behind the link as it was.
    assert service.requests("/") == [], "the server was loaded"
    after = contents(shared_root)
    assert {p: c for p, c in after.items() if p.is_relative_to(folder) or
            p.is_relative_to(outside)} == \
        {p: c for p, c in before.items() if p.is_relative_to(folder) or p.is_relative_to(outside)}
    assert (outside / "mine.txt").read_text() == "mine"
