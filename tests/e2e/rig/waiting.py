"""Polling with a time limit: every wait in the rig goes through here so a hang fails."""
import time


def wait_until(check, timeout, what, interval=0.05):
    """Calls check() until it returns something truthy and returns that; raises after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:g}s waiting for {what}")
        time.sleep(interval)
