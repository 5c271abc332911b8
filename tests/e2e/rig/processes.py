"""The processes a program started, read from /proc: its descendants (through the parent
of each process) and WebKit's web processes among them. A process is known by its pid and
its start time, so a pid that the system gave to another process since is never taken for
the one seen before."""
import os
import signal
from pathlib import Path

# The kernel keeps the first 15 bytes of a program's name.
WEB_PROCESS = "WebKitWebProcess"[:15]


def _stat(pid):
    """(parent pid, name, state, start time) of a process, or None once it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    # After the name: state, ppid, ...; the start time is field 22 of the whole line.
    return int(fields[1]), name, fields[0], int(fields[19])


def _children(pid):
    """The pids of the children of `pid`, from the kernel's list of each of its threads."""
    found = []
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return found
    for thread in threads:
        try:
            found += [int(c) for c in Path(f"/proc/{pid}/task/{thread}/children").read_text().split()]
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass
    return found


def descendants(pid):
    """{pid: (name, start time)} of the running processes below `pid` (zombies left out)."""
    found = {}
    todo = _children(pid)
    while todo:
        child = todo.pop()
        stat = _stat(child)
        if stat is None or child in found:
            continue
        _parent, name, state, start = stat
        if state != "Z":
            found[child] = (name, start)
        todo += _children(child)
    return found


def web_processes(pid):
    """The pids of the WebKit web processes that `pid` started and that still run."""
    return sorted(p for p, (name, _start) in descendants(pid).items() if name == WEB_PROCESS)


def alive_as(pid, start):
    """Whether `pid` is still the process that started at `start` and has not ended."""
    stat = _stat(pid)
    return stat is not None and stat[3] == start and stat[2] != "Z"


def kill_remaining(known):
    """SIGKILL to each process of `known` ({pid: (name, start time)}) that still runs as
    itself, and to whatever runs below it now; returns what was ended as "name (pid)"."""
    targets = {}
    for pid, (name, start) in known.items():
        if alive_as(pid, start):
            targets[pid] = (name, start)
            targets.update(descendants(pid))
    ended = []
    for pid, (name, start) in sorted(targets.items()):
        if not alive_as(pid, start):
            continue
        try:
            os.kill(pid, signal.SIGKILL)
            ended.append(f"{name} ({pid})")
        except ProcessLookupError:
            pass
    return ended
