#!/usr/bin/python3
""""Just me" benchmark: from the connect page's use_this_computer call until the main
window's page has loaded on this computer's server, on a private Xvfb desktop.

The client binary is copied into a folder beside the fixture server package (its `server/`
resource folder), so a start from an empty data folder copies, installs (bun install, no
packages: offline) and migrates before it runs the server; a start with the installed copy
ready only migrates and runs. Bun's own share is timed alone in the same run: the install,
the migration, and the server from its start to its first health answer. What is left is the
client's share (port, copy, processes, health polling, window and page load).

Run with Debian's python3: bench/this_computer.sh [--rounds N]. Reports figures; never fails
on a time."""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tests" / "fixtures"))

from private_desktop import Desktop  # noqa: E402
from rig.inspector import Inspector  # noqa: E402
from child_processes import spawn, stop_process  # noqa: E402
from rig.program import Program  # noqa: E402
from fake_service import FakeService  # noqa: E402

FIXTURE = REPO / "tests" / "fixtures" / "local_server"
BUN = REPO / ".tools" / "bin" / "bun"
CONNECT_PAGE = "norv://localhost/connect.html"
LIMIT = 90.0  # seconds; a start that never loads the page ends the benchmark


def fresh_folders(env, root, keep_data=None):
    """HOME and the XDG folders in `root`; the data folder `keep_data` when given."""
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache")):
        folder = root / sub
        folder.mkdir(parents=True)
        env[name] = str(folder)
    if keep_data:
        env["XDG_DATA_HOME"] = str(keep_data)
    return env


def wait_for_sign_in_load(service, seen, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        for report in service.reports("load")[seen:]:
            if "/api/auth/local?key=" in report["location"]:
                return time.monotonic()
        time.sleep(0.001)
    raise TimeoutError(f"no page load on this computer within {limit:g}s")


def just_me(app_dir, env, desktop, service, name):
    """Starts the client on the connect page, then times "Just me" to the page loaded.
    Returns (total, until the server said it listens); the server's line reaches the
    client's log through its output logger."""
    inspector = Inspector()
    env = dict(env, **inspector.env, BUN_PATH=str(BUN), NORV_FAKE_RIG_URL=service.url)
    program = Program([app_dir / "norv"], env, desktop.root / f"{name}.log")
    try:
        page = inspector.wait_for_page(CONNECT_PAGE, timeout=60)
        time.sleep(1)  # the connect page settles, as it would before a person clicks
        seen = len(service.reports("load"))
        start = time.monotonic()
        page.evaluate("window.norv.invoke('use_this_computer', {}); 0")
        loaded = wait_for_sign_in_load(service, seen, LIMIT)
        listening = next(t for t, line in program.timed_lines()
                         if "fixture server: listening" in line)
        return loaded - start, listening - start
    finally:
        program.stop()
        inspector.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(argv, cwd, env):
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=LIMIT)
    return time.monotonic() - start


def bun_alone(work, round_number):
    """Bun's work alone: install, migrate, and the server from its start to health."""
    root = work / f"bun-{round_number}"
    runtime = root / "runtime"
    shutil.copytree(FIXTURE, runtime, ignore=shutil.ignore_patterns("node_modules"))
    files = root / "files"
    files.mkdir()
    port = free_port()
    env = dict(os.environ, NORV_LOCAL_DB=str(root / "database"), NORV_DATA_DIR=str(files),
               NORV_LOCAL_KEY="0" * 32, NORV_LOCAL_NAME="bench", HOST="127.0.0.1", PORT=str(port),
               NORV_URL=f"http://127.0.0.1:{port}")
    install = timed([str(BUN), "install", "--production", "--frozen-lockfile", "--ignore-scripts"],
                    runtime, env)
    server = runtime / "apps" / "server"
    migrate = timed([str(BUN), "src/db/migrate.ts"], server, env)
    start = time.monotonic()
    proc = spawn([str(BUN), "src/index.ts"], cwd=server, env=env, stdin=subprocess.DEVNULL,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=1) as reply:
                    if reply.status == 200:
                        break
            except OSError:
                pass
            if time.monotonic() - start > LIMIT:
                raise TimeoutError("the fixture server did not answer")
            time.sleep(0.001)
        serve = time.monotonic() - start
    finally:
        stop_process(proc)
    return install, migrate, serve


def ms(seconds):
    return f"{seconds * 1000:7.0f} ms"


def summary(values):
    return f"{ms(statistics.median(values))}  ({min(values) * 1000:.0f} .. {max(values) * 1000:.0f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(REPO / "build" / "norv"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"{args.binary} is not an executable")
    if not BUN.is_file():
        sys.exit(f"{BUN} is missing: run tools/setup.sh")

    # Bun runs only below folders that no one else may write, which /tmp is not.
    private = REPO / "build" / "private-tmp"
    private.mkdir(parents=True, exist_ok=True)
    os.chmod(private, 0o700)
    work = Path(tempfile.mkdtemp(prefix="norv-bench-this-computer-", dir=private))
    app_dir = work / "app"  # the program with its resources beside it
    app_dir.mkdir()
    shutil.copy2(args.binary, app_dir / "norv")
    shutil.copytree(FIXTURE, app_dir / "server", ignore=shutil.ignore_patterns("node_modules"))

    desktop = Desktop(work / "desktop").start()
    service = FakeService()
    empty, ready, install, migrate, serve = [], [], [], [], []
    empty_listen, ready_listen = [], []
    try:
        for n in range(args.rounds):
            round_root = work / f"round-{n}"
            env = fresh_folders(desktop.env, round_root / "empty")
            total, listen = just_me(app_dir, env, desktop, service, f"empty-{n}")
            empty.append(total)
            empty_listen.append(listen)
            installed_data = Path(env["XDG_DATA_HOME"])
            env = fresh_folders(desktop.env, round_root / "ready", keep_data=installed_data)
            total, listen = just_me(app_dir, env, desktop, service, f"ready-{n}")
            ready.append(total)
            ready_listen.append(listen)
            i, m, s = bun_alone(work, n)
            install.append(i)
            migrate.append(m)
            serve.append(s)
            print(f"round {n + 1}: empty data folder {ms(empty[-1])}, installed copy ready"
                  f" {ms(ready[-1])}; Bun alone: install {ms(i)}, migrate {ms(m)},"
                  f" server to health {ms(s)}", flush=True)
    finally:
        service.close()
        desktop.stop()

    med = statistics.median
    print()
    print(f'"Just me" to the page loaded on this computer, median of {args.rounds} (min .. max):')
    print(f"  from an empty data folder   {summary(empty)}")
    print(f"  with the installed copy     {summary(ready)}")
    print("Bun's own work alone, median:")
    print(f"  install {ms(med(install))}, migrate {ms(med(migrate))}, server to health {ms(med(serve))}")
    bun_empty = med(install) + med(migrate) + med(serve)
    bun_ready = med(migrate) + med(serve)
    print("until the server says it listens, median:")
    print(f"  from an empty data folder   {ms(med(empty_listen))}")
    print(f"  with the installed copy     {ms(med(ready_listen))}")
    print("from the server listening to the page loaded (health polling, the new main window,")
    print(f"WebKit's web process and the page), median: empty {ms(med(empty) - med(empty_listen))},"
          f" ready {ms(med(ready) - med(ready_listen))}")
    print("the client's share (everything but Bun's install, migration and server start):")
    print(f"  from an empty data folder   {ms(med(empty) - bun_empty)}"
          f"  ({(med(empty) - bun_empty) / med(empty) * 100:.0f} %)")
    print(f"  with the installed copy     {ms(med(ready) - bun_ready)}"
          f"  ({(med(ready) - bun_ready) / med(ready) * 100:.0f} %)")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
