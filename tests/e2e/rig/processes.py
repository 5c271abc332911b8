"""Starting and ending the rig's child processes so that none outlives the test run."""
import os
import signal
import subprocess


def spawn(argv, **kwargs):
    """subprocess.Popen in a process group of its own. setpriv (util-linux) asks the kernel to
    kill the child if the test runner itself is killed outright (a CTest time-out), so no
    stray X server, bus or client is left behind; it then execs the program in place."""
    return subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *map(str, argv)],
                            start_new_session=True, **kwargs)


def stop_process(proc, grace=3.0):
    """Ends a spawned process and everything it started, politely first."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # leftovers of the group, e.g. web processes
    except ProcessLookupError:
        pass
    proc.wait()
