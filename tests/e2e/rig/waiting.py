"""Polling with a time limit: every wait in the rig goes through here so a hang fails.
The one implementation lives with the shared fake service (tests/fixtures on the path)."""
from fake_service.service import wait_until  # noqa: F401
