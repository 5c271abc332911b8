"""A program under test: started on a test's desktop, its stderr lines captured as they come,
and every process it starts watched, so that none outlives the test whatever the program
does at its end."""
import re
import subprocess
import threading
import time

from child_processes import spawn, stop_process
from .processes import descendants, kill_remaining
from .waiting import wait_until

LOG_LINE = re.compile(r"^\[norv\] ([^:]+): (.*)$")


class Program:
    """One running program. stderr is kept line by line (and copied to `log_path`)."""

    def __init__(self, argv, env, log_path, cwd=None):
        self.argv = [str(a) for a in argv]
        self.log_path = log_path
        self._lines = []
        self._times = []  # time.monotonic() when each line was read
        self._lock = threading.Lock()
        self._log = open(log_path, "w", encoding="utf-8")
        self.proc = spawn(self.argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=self._log, stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()
        # Every process below the program, by pid and start time, as seen every 0.2 s: a
        # child in a process group or session of its own, or one left when the program
        # ended, is still known at the end.
        self._started = {}
        self._started_lock = threading.Lock()
        self._watching = threading.Event()
        self._watcher = threading.Thread(target=self._watch_descendants, daemon=True)
        self._watcher.start()

    def _watch_descendants(self):
        while not self._watching.is_set():
            self._note_descendants()
            self._watching.wait(0.2)

    def _note_descendants(self):
        found = descendants(self.proc.pid)
        with self._started_lock:
            self._started.update(found)

    def _read_stderr(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            now = time.monotonic()
            with self._lock:
                self._lines.append(line)
                self._times.append(now)
                self._log.write(line + "\n")
                self._log.flush()

    @property
    def lines(self):
        """Every stderr line so far."""
        with self._lock:
            return list(self._lines)

    def timed_lines(self):
        """Every stderr line so far with the time.monotonic() at which it was read, as
        (time, line) pairs; the reader takes each line as it comes."""
        with self._lock:
            return list(zip(self._times, self._lines))

    def logs(self):
        """The "[norv] area: message" lines so far, as (area, message) pairs."""
        return [m.groups() for m in map(LOG_LINE.match, self.lines) if m]

    def mark(self):
        """A position in the log: pass it as `since` to wait only for lines after now."""
        with self._lock:
            return len(self._lines)

    def wait_for_log(self, pattern, timeout=10.0, since=0):
        """Waits for a stderr line (from index `since`) in which the regex `pattern` is found;
        returns the line."""
        regex = re.compile(pattern)

        def find():
            return next((line for line in self.lines[since:] if regex.search(line)), None)
        try:
            return wait_until(find, timeout, f"a log line matching {pattern!r}")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; stderr so far:\n" + "\n".join(self.lines[-40:])) from None

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=10.0):
        """Waits for the program to end by itself and returns its exit code (negative: signal)."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.argv[0]} still running after {timeout:g}s") from None
        self._reader.join(5)
        return code

    def started_processes(self):
        """{pid: (name, start time)} of every process seen below the program so far."""
        self._note_descendants()
        with self._started_lock:
            return dict(self._started)

    def stop(self):
        """Ends the program and whatever it started, by pid; safe to call twice. Returns
        what was still running after the program itself had ended, as "name (pid)"."""
        if self.running():
            self._note_descendants()
        stop_process(self.proc)
        self._watching.set()
        self._watcher.join(5)
        with self._started_lock:
            started = dict(self._started)
        left = kill_remaining(started)
        self._reader.join(5)
        if not self._reader.is_alive():  # a reader still blocked in the pipe keeps it open
            self.proc.stderr.close()
        with self._lock:
            self._log.close()
        return left

