#!/usr/bin/python3
"""Idle CPU benchmark: the processor time the client spends while it sits in the tray with
its main window hidden and its live session open (signed in by the fake web app's cookie,
the state loaded, the WebSocket open and pinging), over a fixed span.

It reads utime + stime of /proc/<pid>/stat before and after the span, for the client's own
process and for each WebKit process it started, and reports seconds of CPU and the share of
one core. Run with Debian's python3 (it has the modules of the e2e rig and the fakes): bench/idle_cpu.sh.
Reports figures; never fails on a time."""
import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "fixtures"))

from rig.bus import BusThread  # noqa: E402
from procinfo import command_name, process_tree, thread_activity, thread_changes  # noqa: E402
from private_desktop import Desktop  # noqa: E402
from rig.notifications import FakeNotificationDaemon  # noqa: E402
from rig.program import Program  # noqa: E402
from fake_service import FakeService  # noqa: E402
from rig.tray import FakeTrayHost  # noqa: E402
from rig.windows import Windows  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
COOKIE = "norv_session=bench"
STATE = {"bots": [{"id": "b1", "name": "Scout"}],
         "threads": [{"id": f"t{i}", "status": "needs_you" if i % 3 == 0 else "done"}
                     for i in range(30)]}
# A page with no script of its own: the rig's web app polls the service ten times a second,
# which would be the page's cost, not the client's.
QUIET_PAGE = "<!doctype html><html><head><title>Norv</title></head><body>idle</body></html>"
SETTLE = 5.0  # seconds after hiding the window before the span starts


def cpu_seconds(pid):
    """utime + stime of one process, in seconds; None once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICKS  # fields 14 and 15 of stat


def client_pid(program):
    """The client's own process (setpriv, which starts it, execs it in place)."""
    return program.proc.pid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(REPO / "build" / "norv"))
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--shown", action="store_true",
                        help="leave the main window shown (for comparison)")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"{args.binary} is not an executable")

    work = Path(tempfile.mkdtemp(prefix="norv-bench-idle-"))
    desktop = Desktop(work).start()
    bus = BusThread(desktop.bus_address)
    FakeNotificationDaemon(bus)
    tray = FakeTrayHost(bus)
    service = FakeService()
    service.respond("/", body=QUIET_PAGE, content_type="text/html",
                    headers={"Set-Cookie": f"{COOKIE}; Path=/"})
    service.respond("/api/state", json=STATE)
    service.ws_require(cookie=COOKIE, origin=service.url)
    windows = Windows(desktop.display)
    env = desktop.env
    env["NORV_SERVER"] = service.url
    program = Program([args.binary], env, work / "norv.log", desktop.home)
    try:
        tray.wait_for_item(timeout=30)
        main_window = windows.wait_for("Norv", timeout=30)
        socket = service.wait_for_ws_client(timeout=30)
        if not args.shown:
            windows.request_close(main_window.id)  # closing only hides it
            windows.wait_hidden(main_window.id)
        time.sleep(SETTLE)

        pid = client_pid(program)
        tree = process_tree(pid)
        before = {p: cpu_seconds(p) for p in tree}
        threads_before = thread_activity(pid)
        pings_before = len(socket.pings)
        started = time.monotonic()
        time.sleep(args.seconds)
        span = time.monotonic() - started
        after = {p: cpu_seconds(p) for p in tree}
        threads_after = thread_activity(pid)
        pings = len(socket.pings) - pings_before
        still_open = socket.open and len(service.ws_clients) == 1
    finally:
        program.stop()
        service.close()
        bus.close()
        desktop.stop()

    state = "shown" if args.shown else "hidden"
    print(f"idle CPU over {span:.1f} s, main window {state}, live session open "
          f"({pings} pings in the span; stream stayed open: {still_open}):")
    total = 0.0
    for p in tree:
        if before[p] is None or after[p] is None:
            continue
        used = after[p] - before[p]
        total += used
        label = "norv" if p == pid else command_name(p)
        print(f"  {label:<22} {used:6.2f} s CPU  {100 * used / span:5.2f} % of one core")
    print(f"  {'all of them':<22} {total:6.2f} s CPU  {100 * total / span:5.2f} % of one core")
    busiest = thread_changes(threads_before, threads_after)
    print("  norv's threads (CPU, wake-ups per minute): "
          + (", ".join(f"{name} {ticks / TICKS:.2f} s {60 * woken / span:.1f}/min"
                    for name, woken, ticks in busiest) or "none"))
    print(f"  (clock tick {1 / TICKS:.3f} s; socket log lines: "
          f"{[l for l in program.lines if l.startswith('[norv] socket')]})")


if __name__ == "__main__":
    main()
