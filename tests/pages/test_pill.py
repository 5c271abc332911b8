"""The pill page: its kind from the window label, the load call, the "pill" event for its
own window only, Stop, and the paused look."""

import json

import pytest

RED = "rgb(229, 84, 75)"
AMBER = "rgb(217, 168, 90)"
DOT = "(() => { const s = getComputedStyle(document.querySelector('.rec'));" \
      " return [s.backgroundColor, s.animationName]; })()"


def pill(open_page, label, payload=None, **answers):
    kind = "call" if label == "call-pill" else "screen"
    answers.setdefault(f"{kind}_pill", {"ok": payload})
    answers.setdefault(f"{kind}_stop", {"ok": None})
    page = open_page("pill.html", label=label, answers=answers, transparent=True)
    page.wait("__test.calls.length > 0")
    page.settle()
    return page


@pytest.mark.parametrize("label, kind", [("call-pill", "call"), ("screen-pill", "screen")])
def test_kind_comes_from_the_window_label(open_page, label, kind):
    page = pill(open_page, label, {"paused": False, "text": "Recording your call · 0:05"})
    assert page.calls() == [{"command": f"{kind}_pill", "args": {}}]
    assert page.text("text") == "Recording your call · 0:05"
    assert page.eval("__test.listening('pill')") == 1
    page.click("#stop")
    page.settle()
    assert page.calls()[-1] == {"command": f"{kind}_stop", "args": {}}
    # The page does not change or hide itself on Stop: the native side decides.
    assert page.text("text") == "Recording your call · 0:05"


def test_a_null_load_keeps_the_initial_words(open_page):
    page = pill(open_page, "screen-pill", None)
    assert page.text("text") == "A bot is using your screen"
    assert page.eval(DOT) == [RED, "pulse"]


def test_only_this_windows_event_changes_it(open_page):
    page = pill(open_page, "screen-pill", {"paused": False, "text": "Ivy is using your computer"})
    other = {"paused": False, "text": "Recording your call · 1:00"}
    assert page.eval(f"__test.emit('call-pill', 'pill', {json.dumps(other)})") == 0
    page.settle()
    assert page.text("text") == "Ivy is using your computer"
    own = {"paused": True, "text": "Ivy paused: you're using your computer"}
    assert page.eval(f"__test.emit('screen-pill', 'pill', {json.dumps(own)})") == 1
    assert page.text("text") == "Ivy paused: you're using your computer"


def test_paused_look_follows_the_payload(open_page):
    page = pill(open_page, "screen-pill", {"paused": True, "text": "Ivy paused: you're using your computer"})
    assert page.eval("document.getElementById('pill').classList.contains('paused')") is True
    assert page.eval(DOT) == [AMBER, "none"]
    page.run("__test.emit('screen-pill', 'pill', {paused: false, text: 'Ivy is using your computer'})")
    assert page.eval("document.getElementById('pill').classList.contains('paused')") is False
    assert page.eval(DOT) == [RED, "pulse"]


def test_an_event_before_the_load_answer_is_made_up_by_the_load(open_page):
    page = pill(open_page, "call-pill", call_pill={"hold": True})
    page.run("__test.emit('call-pill', 'pill', {paused: false, text: 'Recording your call · 0:01'})")
    assert page.text("text") == "Recording your call · 0:01"
    page.run("__test.release('call_pill', {ok: {paused: false, text: 'Recording your call · 0:02'}})")
    page.settle()
    assert page.text("text") == "Recording your call · 0:02"


def test_failed_calls_show_nothing(open_page):
    page = pill(open_page, "call-pill", call_pill={"err": "nope"}, call_stop={"err": "nope"})
    page.click("#stop")
    page.settle()
    assert page.text("text") == "A bot is using your screen"
    assert page.commands() == ["call_pill", "call_stop"]


def test_long_text_ends_in_an_ellipsis_on_one_line(open_page):
    long_text = "Someone with a very long name indeed, Bartholomew the Release Helper, is using your computer"
    page = pill(open_page, "screen-pill", {"paused": False, "text": long_text})
    box = page.eval(
        "(() => { const t = document.getElementById('text'); const p = document.getElementById('pill');"
        " const s = getComputedStyle(t);"
        " return {overflowing: t.scrollWidth > t.clientWidth, ellipsis: s.textOverflow, wrap: s.whiteSpace,"
        " width: p.getBoundingClientRect().width, height: p.getBoundingClientRect().height}; })()"
    )
    assert box["overflowing"] and box["ellipsis"] == "ellipsis" and box["wrap"] == "nowrap"
    assert box["width"] <= 352 and box["height"] == 36
    assert page.eval("!!document.getElementById('stop').getClientRects().length") is True


def test_reduced_motion_stops_the_pulse(harness, open_page):
    harness.set_theme(reduced_motion=True)
    page = pill(open_page, "call-pill", {"paused": False, "text": "Recording your call · 0:05"})
    assert page.eval("matchMedia('(prefers-reduced-motion: reduce)').matches") is True
    assert page.eval(DOT) == [RED, "none"]


def test_without_the_page_api_it_shows_its_initial_words(open_page):
    page = open_page("pill.html", label="call-pill", api=False, transparent=True)
    page.settle()
    page.click("#stop")
    assert page.text("text") == "A bot is using your screen"
