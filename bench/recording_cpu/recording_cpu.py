#!/usr/bin/python3
"""Recording CPU benchmark: the processor time the client spends while it records a call,
beside the time it spends idle, in one run of the same client.

The client runs signed in on the fake service with the rig's web app in its main window and
a private PulseAudio server whose microphone hears a tone and whose speaker plays another.
The idle span comes first; then the web app follows a record link and, once the first part
has arrived, the recording span runs with both streams open and a part uploaded every 5 s.
For each span it reads utime + stime of /proc/<pid>/stat for the client's own process and
for each WebKit process it started, and reports CPU seconds per minute and the share of one
core. Run with Debian's python3: bench/recording_cpu.sh. Reports figures; never fails on a
time."""
import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

from multidict import CIMultiDict

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "fixtures"))

from procinfo import command_name, process_tree  # noqa: E402
from rig.bus import BusThread  # noqa: E402
from private_desktop import Desktop  # noqa: E402
from rig.notifications import FakeNotificationDaemon  # noqa: E402
from rig.program import Program  # noqa: E402
from fake_service import WEBAPP_HTML, FakeService  # noqa: E402
from rig.sound import SoundServer  # noqa: E402
from rig.tray import FakeTrayHost  # noqa: E402
from rig.waiting import wait_until  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
COOKIE = "norv_session=bench"
SETTLE = 5.0  # seconds after the page's load before the idle span starts


def cpu_seconds(pid):
    """utime + stime of one process, in seconds; None once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICKS  # fields 14 and 15 of stat


def thread_seconds(pid):
    """CPU seconds of the client's threads, summed by thread name."""
    by_name = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        by_name[name] = by_name.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / TICKS
    return by_name


def measure(pid, seconds):
    """CPU seconds of each process of the client's tree over `seconds`, of the client's
    threads by name, and the span."""
    tree = process_tree(pid)
    before = {p: cpu_seconds(p) for p in tree}
    threads_before = thread_seconds(pid)
    started = time.monotonic()
    time.sleep(seconds)
    span = time.monotonic() - started
    after = {p: cpu_seconds(p) for p in tree}
    threads_after = thread_seconds(pid)
    used = {p: after[p] - before[p] for p in tree
            if before[p] is not None and after[p] is not None}
    threads = {name: seconds - threads_before.get(name, 0.0)
               for name, seconds in threads_after.items()}
    return used, threads, span


def report(title, pid, used, threads, span):
    print(f"{title} ({span:.1f} s):")
    total = 0.0
    for p, seconds in used.items():
        total += seconds
        label = "norv" if p == pid else command_name(p)
        print(f"  {label:<22} {seconds * 60 / span:6.2f} s CPU per minute  "
              f"{100 * seconds / span:5.2f} % of one core")
    print(f"  {'all of them':<22} {total * 60 / span:6.2f} s CPU per minute  "
          f"{100 * total / span:5.2f} % of one core")
    busy = sorted(((s, n) for n, s in threads.items() if s >= 0.05), reverse=True)
    print("  norv's threads: " + ", ".join(f"{n} {s * 60 / span:.2f} s/min" for s, n in busy))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(REPO / "build" / "norv"))
    parser.add_argument("--seconds", type=float, default=60.0, help="length of each span")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"{args.binary} is not an executable")

    work = Path(tempfile.mkdtemp(prefix="norv-bench-recording-"))
    desktop = Desktop(work).start()
    bus = BusThread(desktop.bus_address)
    FakeNotificationDaemon(bus)
    tray = FakeTrayHost(bus)
    sound = SoundServer(work / "sound")
    sound.play_tone("mic_side", hertz=400)
    sound.play_tone("speaker", hertz=600)
    service = FakeService()
    service.respond("/", body=WEBAPP_HTML, content_type="text/html",
                    headers=CIMultiDict([("Set-Cookie", f"{COOKIE}; Path=/")]))
    service.respond("/api/state", json={"bots": [], "threads": []})
    meeting = service.add_meeting("bench")
    env = dict(desktop.env, NORV_SERVER=service.url, **sound.client_env)
    program = Program([args.binary], env, work / "norv.log", desktop.home)
    try:
        tray.wait_for_item(timeout=30)
        location = service.wait_for_report("load", timeout=30)["location"]
        service.wait_for_ws_client(timeout=30)
        time.sleep(SETTLE)
        pid = program.proc.pid

        idle, idle_threads, idle_span = measure(pid, args.seconds)

        service.run_script("location.href = 'norv-desktop://record?meeting=bench'; true",
                           where=lambda at: at == location)
        wait_until(lambda: meeting.parts, 30, "the first part")
        parts_before = len(meeting.parts)
        recording, recording_threads, recording_span = measure(pid, args.seconds)
        parts = len(meeting.parts) - parts_before
        part_bytes = sum(len(meeting.parts[n]) for n in list(meeting.parts)[parts_before:])
    finally:
        program.stop()
        service.close()
        sound.stop()
        bus.close()
        desktop.stop()

    report("idle, main window shown, live session open", pid, idle, idle_threads, idle_span)
    report(f"recording, both streams open ({parts} parts, {part_bytes} bytes uploaded)",
           pid, recording, recording_threads, recording_span)
    extra = recording.get(pid, 0.0) / recording_span - idle.get(pid, 0.0) / idle_span
    print(f"  norv's own process while recording, beyond idle: "
          f"{extra * 60:.2f} s CPU per minute of call "
          f"(clock tick {1 / TICKS:.3f} s)")


if __name__ == "__main__":
    main()
