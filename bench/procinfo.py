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


def thread_activity(pid):
    """{thread id: (name, context switches, CPU ticks)} for each thread of a process so
    far; a thread that sleeps and wakes counts one switch per wake-up."""
    activity = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            status = (task / "status").read_text().splitlines()
            stat = (task / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        switches = sum(int(line.split()[1]) for line in status
                       if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        activity[int(task.name)] = (name, switches, int(stat[11]) + int(stat[12]))
    return activity


def thread_changes(before, after):
    """[(name, switches, CPU ticks)] between two thread_activity readings, threads of one
    name added up, busiest first; a thread that started in between counts from zero and
    one that ended is not seen."""
    totals = {}
    for tid, (name, switches, ticks) in after.items():
        _, switches_before, ticks_before = before.get(tid, (name, 0, 0))
        old = totals.get(name, (0, 0))
        totals[name] = (old[0] + switches - switches_before, old[1] + ticks - ticks_before)
    changes = [(name, s, t) for name, (s, t) in totals.items() if s or t]
    return sorted(changes, key=lambda c: (c[2], c[1]), reverse=True)
