#!/usr/bin/python3
"""Start-up benchmark: from process start until the fake web app's page reports that it has
loaded, for the client and, in the same run and on the same private desktop, for WebKitGTK's
own MiniBrowser opening the same address; then the client's resident memory once idle.

Run with Debian's python3 (it has the modules of the e2e rig and the fakes): bench/startup.sh [--rounds N].
Each program starts with fresh HOME and XDG folders (nothing cached from a previous round);
the rounds alternate which program goes first. Reports figures; never fails on a time."""
import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "fixtures"))

from procinfo import command_name, process_tree  # noqa: E402
from private_desktop import Desktop  # noqa: E402
from child_processes import spawn, stop_process  # noqa: E402
from fake_service import FakeService  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
LOAD_LIMIT = 60.0  # seconds; a program that never loads the page ends the benchmark


def fresh_env(desktop, root):
    """The desktop's environment with HOME and the XDG folders in a new folder."""
    env = desktop.env
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache")):
        folder = root / sub
        folder.mkdir(parents=True)
        env[name] = str(folder)
    return env


def wait_for_load(service, seen, limit):
    """Polls (1 ms) for a load report after the first `seen` ones; returns when it was seen."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if len(service.reports("load")) > seen:
            return time.monotonic()
        time.sleep(0.001)
    raise TimeoutError(f"no page load within {limit:g}s")


def memory_kib(pid, field):
    """A field of /proc/pid/status (VmRSS) or smaps_rollup (Pss), in KiB; 0 when gone."""
    name = "smaps_rollup" if field == "Pss" else "status"
    try:
        for line in Path(f"/proc/{pid}/{name}").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(name, argv, env, desktop, service, idle_seconds):
    seen = len(service.reports("load"))
    log = open(desktop.root / f"{name}.log", "ab")
    start = time.monotonic()
    proc = spawn(argv, env=env, stdin=None, stdout=log, stderr=log)
    try:
        loaded = wait_for_load(service, seen, LOAD_LIMIT)
        memory = None
        if idle_seconds:
            time.sleep(idle_seconds)
            tree = process_tree(proc.pid)
            memory = {
                "main_rss": memory_kib(proc.pid, "VmRSS"),
                "tree_rss": sum(memory_kib(p, "VmRSS") for p in tree),
                "tree_pss": sum(memory_kib(p, "Pss") for p in tree),
                "processes": sorted(command_name(p) for p in tree),
            }
        return loaded - start, memory
    finally:
        stop_process(proc)
        log.close()


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(REPO / "build" / "norv"))
    parser.add_argument("--minibrowser", default=MINIBROWSER)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle", type=float, default=5.0,
                        help="seconds after the load before memory is read (last round)")
    args = parser.parse_args()
    for program in (args.binary, args.minibrowser):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not an executable")

    work = Path(tempfile.mkdtemp(prefix="norv-bench-startup-"))
    desktop = Desktop(work).start()
    service = FakeService()
    address = service.url + "/"
    times = {"norv": [], "MiniBrowser": []}
    memory = {}
    try:
        for round_number in range(args.rounds):
            order = ["norv", "MiniBrowser"] if round_number % 2 == 0 else ["MiniBrowser", "norv"]
            last = round_number == args.rounds - 1
            for name in order:
                env = fresh_env(desktop, work / f"round-{round_number}-{name}")
                if name == "norv":
                    env["NORV_SERVER"] = service.url
                    argv = [args.binary]
                else:
                    argv = [args.minibrowser, address]
                seconds, measured = run_once(name, argv, env, desktop, service,
                                             args.idle if last else 0)
                times[name].append(seconds)
                if measured:
                    memory[name] = measured
                print(f"round {round_number + 1}: {name:<12} {seconds * 1000:7.0f} ms",
                      flush=True)
    finally:
        service.close()
        desktop.stop()

    print()
    print(f"start to page loaded, median of {args.rounds} (min .. max):")
    medians = {}
    for name, values in times.items():
        medians[name] = statistics.median(values)
        print(f"  {name:<12} {medians[name] * 1000:7.0f} ms"
              f"  ({min(values) * 1000:.0f} .. {max(values) * 1000:.0f})")
    print(f"  ratio norv / MiniBrowser: {medians['norv'] / medians['MiniBrowser']:.2f}")
    print()
    print(f"resident memory {args.idle:g} s after the load (last round):")
    for name, m in memory.items():
        print(f"  {name:<12} main process RSS {mib(m['main_rss'])};"
              f" with its WebKit processes RSS {mib(m['tree_rss'])}, PSS {mib(m['tree_pss'])}"
              f"  [{', '.join(m['processes'])}]")


if __name__ == "__main__":
    main()
