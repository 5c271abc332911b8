"""Reading processes from /proc for the benchmarks."""
from pathlib import Path


def process_tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def thread_wakeups(pid):
    """{thread name: context switches so far} for each thread of a process; a thread that
    sleeps and wakes counts one switch per wake-up."""
    counts = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            status = (task / "status").read_text().splitlines()
        except OSError:
            continue
        switches = sum(int(line.split()[1]) for line in status
                       if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        counts[name] = counts.get(name, 0) + switches
    return counts
