"""Lending statuses as the client's commands return them, for the lend page's tests."""

import copy


def status(**changes):
    """A paired computer lending one folder, agent running and connected; keys overridable."""
    base = {
        "computer": "studio-desk",
        "connected": True,
        "device": "computer",
        "folders": [{"canChange": False, "path": "/home/ada/projects/site"}],
        "log": ["Connected to https://app.norv.dev", "Lending 1 folder"],
        "paired": True,
        "running": True,
        "screen": {
            "bots": [],
            "deviceId": "dev-1",
            "on": False,
            "permissions": {"tools": True, "x11": True},
            "shown": None,
        },
        "server": "https://app.norv.dev",
        "signedInServer": "https://app.norv.dev",
        "summary": "Lending 1 folder",
    }
    screen = changes.pop("screen", None)
    result = copy.deepcopy(base)
    result.update(changes)
    if screen:
        result["screen"].update(screen)
    return result


UNPAIRED = status(
    paired=False,
    connected=False,
    running=False,
    folders=[],
    log=[],
    server=None,
    summary="Not lent",
    screen={"deviceId": None},
)

BOTS = [
    {"allowed": True, "id": "bot-ivy", "name": "Ivy"},
    {"allowed": False, "id": "bot-rex", "name": "Rex the release helper"},
]
