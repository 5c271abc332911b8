"""The client's own folders on disk: its config, data and cache folders are the user's alone
whatever the home folder and the umask let others see, and start-up removes what killed
writers of ours left in them."""
import os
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
