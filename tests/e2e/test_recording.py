"""Recording a call, end to end: the real client records from a private PulseAudio server
(its microphone hears a tone) and uploads the parts to the fake service's meetings API. The
record link starts it, the call pill and the tray show it, and the pill, the tray and
"Quit Norv" stop it."""
import re
import signal
import struct
import time
import urllib.parse

import pytest
from multidict import CIMultiDict

from fake_service import WEBAPP_HTML
from rig.sound import SoundServer
from rig.waiting import wait_until

COOKIE = "norv_session=s3cret"
PILL_TITLE = "Norv is recording your call"
PILL_PAGE = "norv://localhost/pill.html"
START_TIMEOUT = 30  # the first window starts WebKit's processes
FULL_PART = 160_000  # 5 s of 16 kHz mono 16-bit audio
SLACK = 6_400  # 200 ms of it
PILL_TEXT = re.compile(r"^Recording your call \u00b7 (\d+):(\d\d)$")
FAILED_START = "Norv couldn't start recording"
INCOMPLETE = "Your call's recording didn't all reach Norv"


@pytest.fixture
def sound(desktop):
    server = SoundServer(desktop.root / "sound")
    server.play_tone("mic_side")
    yield server
    server.stop()


class Client:
    """The client signed in to the fake service, with the web app loaded."""

    def __init__(self, program, service, tray, inspector):
        self.program = program
        self.service = service
        self.tray = tray
        self.inspector = inspector
        self.location = service.wait_for_report("load", timeout=START_TIMEOUT)["location"]

    def follow(self, link):
        """The web app's page follows an action link (the client cancels the navigation)."""
        self.service.run_script(f"location.href = {link!r}; true",
                                where=lambda at: at == self.location)

    def record(self, meeting):
        self.follow("norv-desktop://record?meeting=" + urllib.parse.quote(meeting, safe=""))

    def stop_item(self):
        """The tray's stop item: (label, id)."""
        entry = next(e for label, e in self.tray.entries().items() if label.startswith("Stop"))
        return entry.label, entry.id


@pytest.fixture
def client(norv, service, tray, notifications, inspector, sound):
    service.respond("/", body=WEBAPP_HTML, content_type="text/html",
                    headers=CIMultiDict([("Set-Cookie", f"{COOKIE}; Path=/")]))
    service.respond("/api/state", json={"bots": [], "threads": []})

    def start():
        program = norv(env=dict(inspector.env, NORV_SERVER=service.url, **sound.client_env))
        item = tray.wait_for_item(timeout=START_TIMEOUT)
        return Client(program, service, item, inspector)
    return start


def wait_for_parts(meeting, count, timeout):
    wait_until(lambda: len(meeting.parts) >= count, timeout, f"{count} parts to arrive")


def part_uploads(service, encoded_id):
    """The part numbers of every part upload, in the order they came."""
    prefix = f"/api/meetings/{encoded_id}/parts/"
    return [int(r.raw_path[len(prefix):]) for r in service.requests(method="PUT")
            if r.raw_path.startswith(prefix)]


def loudness(part):
    samples = struct.unpack(f"<{len(part) // 2}h", part)
    return (sum(s * s for s in samples) / len(samples)) ** 0.5 / 32767


def pill_text(page):
    return page.evaluate("document.getElementById('text').textContent")


def elapsed(text):
    match = PILL_TEXT.match(text)
    assert match, text
    return int(match.group(1)) * 60 + int(match.group(2))


def test_record_link_uploads_numbered_parts_and_the_pill_stops_it(client, service, windows,
                                                                   notifications):
    meeting = service.add_meeting("m-1", part_statuses={1: [503]})
    app = client()
    app.record("m-1")

    pill_window = windows.wait_for(PILL_TITLE, timeout=START_TIMEOUT)
    assert meeting.started == 1
    page = app.inspector.wait_for_page(PILL_PAGE)
    first = wait_until(lambda: PILL_TEXT.match(pill_text(page)) and pill_text(page), 10,
                       "the pill's text")
    assert elapsed(first) < 15  # counted from the start (the pill page may load slowly)
    # It ticks every second, and the tray's stop item shows the same text.
    wait_until(lambda: elapsed(pill_text(page)) >= elapsed(first) + 2, 10, "the pill to tick")
    label, _ = app.stop_item()
    assert label.startswith("Stop: Recording your call \u00b7 0:0")

    # Parts 0, 1, 2 arrive in about 15 s; part 1 is refused once and sent again at once.
    wait_for_parts(meeting, 3, timeout=30)
    assert part_uploads(service, "m-1")[:4] == [0, 1, 1, 2]
    # The sound server holds a new reader back for a moment: the first part may be short.
    # Later parts are 5 s, give or take the recorder's 100 ms look at its clock and a busy
    # machine's delays.
    assert 0 < len(meeting.parts[0]) <= FULL_PART + SLACK
    for number in range(3):
        if number > 0:
            assert abs(len(meeting.parts[number]) - FULL_PART) <= SLACK, number
        assert loudness(meeting.parts[number]) > 0.05, "the microphone's tone is in the part"
    assert service.requests(method="PUT")[0].headers["content-type"] == "application/octet-stream"
    assert service.requests(method="PUT")[0].headers["cookie"] == COOKIE

    # Stopped 2 s into the fourth part: that short part and the finish follow.
    time.sleep(2)
    page.evaluate("document.getElementById('stop').click(); 0")
    windows.wait_hidden(pill_window.id)
    wait_until(lambda: meeting.finishes, 10, "the finish")
    assert meeting.finishes == [{"parts": 4}]
    assert sorted(meeting.parts) == [0, 1, 2, 3]
    assert 16_000 < len(meeting.parts[3]) < 150_000
    finish = service.requests("/api/meetings/m-1/finish", "POST")[0]
    assert finish.headers["content-type"] == "application/json"
    wait_until(lambda: "No bot is using your computer" in app.tray.entries(), 10,
               "the tray's stop item to go back")
    assert not [n for n in notifications.records if n.summary == INCOMPLETE]


def test_second_link_is_refused_and_the_tray_stops_the_first(client, service, windows,
                                                              notifications):
    first = service.add_meeting("m-1")
    second = service.add_meeting("m-2")
    app = client()
    app.record("m-1")
    windows.wait_for(PILL_TITLE, timeout=START_TIMEOUT)

    app.record("m-2")
    notifications.wait_for(FAILED_START,
                           body="A call is already recording on this computer. Stop it first.")
    assert not service.requests("/api/meetings/m-2") and second.started == 0
    wait_for_parts(first, 1, timeout=15)

    label, item_id = app.stop_item()
    assert label.startswith("Stop: Recording your call")
    app.tray.click(item_id)
    wait_until(lambda: first.finishes, 10, "the finish")
    assert first.finishes == [{"parts": len(first.parts)}]
    assert sorted(first.parts) == list(range(len(first.parts))) and len(first.parts) >= 2
    windows.wait_for(PILL_TITLE, mapped=False)


def test_meeting_id_stays_one_path_segment(client, service, windows, notifications):
    encoded = "%2E%2E%2Fapi%2Fstate%2F%2E%2E%2Fx"
    meeting = service.add_meeting(encoded)
    app = client()

    # A bare ".." would be read as a step up even when encoded: it is no meeting.
    app.record("..")
    notifications.wait_for(FAILED_START, body="This call isn't waiting to be recorded.")
    app.record("../api/state/../x")
    windows.wait_for(PILL_TITLE, timeout=START_TIMEOUT)
    assert [r.raw_path for r in service.requests(method="GET")
            if r.raw_path.startswith("/api/meetings/")] == [f"/api/meetings/{encoded}"]
    assert meeting.started == 1

    label, item_id = app.stop_item()
    app.tray.click(item_id)
    wait_until(lambda: meeting.finishes, 10, "the finish")
    assert meeting.finishes == [{"parts": len(meeting.parts)}]
    assert not [r for r in service.requests() if r.path.startswith("/api/") and
                r.path != "/api/state" and not r.raw_path.startswith(f"/api/meetings/{encoded}")]


def test_meeting_that_is_not_waiting_is_refused(client, service, windows, notifications):
    service.add_meeting("m-1", answer={"source": "computer", "status": "started"})
    app = client()
    app.record("m-1")
    notifications.wait_for(FAILED_START, body="This call isn't waiting to be recorded.")
    assert not service.requests("/api/meetings/m-1/start")
    assert not windows.find(PILL_TITLE)


# A log-out sends SIGTERM or SIGHUP, or ends the X server first; a terminal's Ctrl+C sends
# SIGINT: each ends the run as "Quit Norv" does.
@pytest.mark.parametrize("how", ["tray", signal.SIGTERM, signal.SIGHUP, signal.SIGINT, "display"])
def test_quit_waits_for_the_last_part_and_the_finish(client, service, windows, desktop, how):
    meeting = service.add_meeting("m-1", finish_delay=3.0)
    app = client()
    app.record("m-1")
    windows.wait_for(PILL_TITLE, timeout=START_TIMEOUT)
    wait_for_parts(meeting, 1, timeout=15)
    time.sleep(1)

    quit_at = time.monotonic()
    if how == "tray":
        app.tray.click("Quit Norv")
    elif how == "display":
        desktop.end_display()
    else:
        app.program.proc.send_signal(how)
        app.program.proc.send_signal(how)  # a second one changes nothing
    assert app.program.wait_exit(timeout=20) == 0
    # The finish was answered only after 3 s, and the client waited for it.
    assert time.monotonic() - quit_at >= 3.0
    assert meeting.finishes == [{"parts": len(meeting.parts)}]
    assert len(meeting.parts) >= 2
