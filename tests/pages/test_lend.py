"""The lend page: drawing from the lending status, each button's command, the `act` rule,
the readiness rows, the bots list, the activity log and the reloads."""

import json

import pytest

from statuses import BOTS, UNPAIRED, status

FOLDERS = [
    {"canChange": False, "path": "/home/ada/projects/site"},
    {"canChange": True, "path": "/home/ada/Documents/clients/2024/northwind/quarterly-reports/drafts"},
]


def lend(open_page, first=None, bots=None, **answers):
    answers.setdefault("agent_status", {"ok": first if first is not None else status()})
    answers.setdefault("screen_bots", {"ok": BOTS if bots is None else bots})
    page = open_page("lend.html", label="lend", answers=answers)
    page.wait("__test.calls.some((c) => c.command === 'agent_status')")
    page.settle()
    return page


def shown(page, *ids):
    return {i: not page.hidden(i) for i in ids}


SECTIONS = ("pair", "lent", "screen", "forget-row", "log-box")


def test_at_load_only_the_head_shows_until_a_status_arrives(open_page):
    page = lend(open_page, agent_status={"hold": True})
    assert page.calls() == [{"command": "agent_status", "args": {}}]
    assert shown(page, *SECTIONS) == dict.fromkeys(SECTIONS, False)
    assert page.eval("window.__test.listening('agent-log')") == 1


@pytest.mark.parametrize("log, log_shown", [(["Connected to https://app.norv.dev", "Disconnected"], True), ([], False)])
def test_unpaired_status(open_page, log, log_shown):
    page = lend(open_page, dict(UNPAIRED, log=log, computer="studio-desk"))
    assert shown(page, *SECTIONS) == {
        "pair": True, "lent": False, "screen": False, "forget-row": False, "log-box": log_shown,
    }
    assert page.text("computer") == "studio-desk"
    assert page.text("log") == "\n".join(log)
    # No bots list for a computer that isn't paired.
    assert "screen_bots" not in page.commands()


def test_paired_status_without_folders(open_page):
    page = lend(open_page, status(folders=[], running=False, connected=False, summary="Paired, nothing lent"))
    assert shown(page, *SECTIONS) == {
        "pair": False, "lent": True, "screen": True, "forget-row": True, "log-box": True,
    }
    assert page.hidden("toggle")
    assert not page.hidden("empty") and page.text("empty") == "No folders lent yet."
    assert page.hidden("folders")
    assert page.text("summary") == "Paired, nothing lent"
    assert page.text("log") == "Connected to https://app.norv.dev\nLending 1 folder"


@pytest.mark.parametrize(
    "running, connected, toggle, dot",
    [
        (False, False, "Start lending", "dot"),
        (True, False, "Stop lending", "dot wait"),
        (True, True, "Stop lending", "dot on"),
    ],
)
def test_toggle_text_and_dot(open_page, running, connected, toggle, dot):
    page = lend(open_page, status(folders=FOLDERS, running=running, connected=connected))
    assert page.text("toggle") == toggle and not page.hidden("toggle")
    assert page.hidden("empty")
    assert page.eval("document.getElementById('dot').className") == dot


def test_folder_rows(open_page):
    page = lend(open_page, status(folders=FOLDERS))
    rows = page.eval(
        "[...document.querySelectorAll('#folders > li')].map((li) => ({"
        " path: li.querySelector('.path').title,"
        " text: li.querySelector('.path').textContent.replace(/\\u200e/g, ''),"
        " buttons: [...li.querySelectorAll('button')].map((b) => [b.className, b.textContent, b.title]) }))"
    )
    assert rows == [
        {"path": FOLDERS[0]["path"], "text": FOLDERS[0]["path"],
         "buttons": [["btn btn-q mode", "Read only", "Allow changes"], ["btn", "Stop lending", ""]]},
        {"path": FOLDERS[1]["path"], "text": FOLDERS[1]["path"],
         "buttons": [["btn btn-q mode", "Read and change", "Make it read only"], ["btn", "Stop lending", ""]]},
    ]
    # A path too long for its line is cut at its start.
    cut = page.eval(
        "(() => { const p = document.querySelectorAll('#folders .path')[1]; const s = getComputedStyle(p);"
        " return [s.direction, s.textOverflow, p.scrollWidth > p.clientWidth]; })()"
    )
    assert cut == ["rtl", "ellipsis", True]


PAIRED_WITH_FOLDERS = status(folders=FOLDERS, running=False, connected=False)

BUTTONS = [
    ("#pair-go", UNPAIRED, "agent_pair", {}),
    ("#add-read", PAIRED_WITH_FOLDERS, "agent_lend", {"canChange": False}),
    ("#add-change", PAIRED_WITH_FOLDERS, "agent_lend", {"canChange": True}),
    ("#toggle", PAIRED_WITH_FOLDERS, "agent_toggle", {"on": True}),
    ("#toggle", status(folders=FOLDERS), "agent_toggle", {"on": False}),
    ("#folders li:nth-child(1) .mode", PAIRED_WITH_FOLDERS, "agent_set_folder",
     {"path": FOLDERS[0]["path"], "canChange": True}),
    ("#folders li:nth-child(2) .mode", PAIRED_WITH_FOLDERS, "agent_set_folder",
     {"path": FOLDERS[1]["path"], "canChange": False}),
    ("#folders li:nth-child(2) .mode + button", PAIRED_WITH_FOLDERS, "agent_set_folder",
     {"path": FOLDERS[1]["path"], "canChange": None}),
    ("#forget", PAIRED_WITH_FOLDERS, "agent_forget", {}),
    ("#screen-on", PAIRED_WITH_FOLDERS, "screen_set", {"on": True}),
]


@pytest.mark.parametrize("selector, first, command, args", BUTTONS)
def test_each_button_sends_its_command_and_draws_the_answer(open_page, selector, first, command, args):
    after = status(computer="drawn-from-answer", summary="Answered")
    page = lend(open_page, first, **{command: {"ok": after}})
    page.clear_calls()
    page.click(selector)
    page.settle()
    assert page.calls()[0] == {"command": command, "args": args}
    assert page.text("summary") == "Answered"
    assert page.text("computer") == "drawn-from-answer"


def test_pairing_link_form(open_page):
    page = lend(open_page, UNPAIRED, agent_pair_link={"err": "That isn't a pairing link"})
    page.run("document.querySelector('#pair details').open = true;"
             "document.getElementById('link').value = 'https://app.norv.dev/pair/abc'")
    page.click("#link-form button[type=submit]")
    page.settle()
    assert page.calls()[-1] == {"command": "agent_pair_link", "args": {"link": "https://app.norv.dev/pair/abc"}}
    assert page.text("err") == "That isn't a pairing link"


BUTTON_STATES = "[...document.querySelectorAll('button')].map((b) => b.disabled)"


@pytest.mark.parametrize("outcome", ["failure", "success"])
def test_act_disables_every_button_while_a_command_runs(open_page, outcome):
    page = lend(open_page, PAIRED_WITH_FOLDERS, agent_lend={"hold": True}, agent_forget={"ok": UNPAIRED})
    page.run("document.getElementById('err').textContent = 'old'")
    page.click("#add-read")
    assert page.text("err") == ""
    assert set(page.eval(BUTTON_STATES)) == {True}
    # The check box and the text field stay usable.
    assert page.eval("document.getElementById('screen-on').disabled") is False
    assert page.eval("document.getElementById('link').disabled") is False
    # A second click on any button does nothing.
    page.click("#forget")
    page.click("#add-change")
    page.settle()
    assert page.commands().count("agent_lend") == 1 and "agent_forget" not in page.commands()
    # A reload meanwhile draws new folder and bot buttons; they don't work either.
    page.run("__test.emit('lend', 'agent-log', ''); window.dispatchEvent(new FocusEvent('focus'))")
    page.settle()
    assert page.eval("document.querySelectorAll('#folders button, #screen-bots button').length") == 6
    assert set(page.eval(BUTTON_STATES)) == {True}

    if outcome == "failure":
        error = "Couldn't save <agent.json>: \"disk full\" & more"
        page.run(f"__test.release('agent_lend', {{err: {json.dumps(error)}}})")
        page.settle()
        assert page.text("err") == error
        assert page.text("summary") == PAIRED_WITH_FOLDERS["summary"]
    else:
        answer = status(folders=FOLDERS[:1], summary="Lending 1 folder")
        page.run(f"__test.release('agent_lend', {{ok: {json.dumps(answer)}}})")
        page.settle()
        assert page.text("err") == ""
        assert page.eval("document.querySelectorAll('#folders > li').length") == 1
    assert set(page.eval(BUTTON_STATES)) == {False}


def test_failed_screen_switch_keeps_the_users_position(open_page):
    page = lend(open_page, PAIRED_WITH_FOLDERS, screen_set={"err": "Pair this computer with Norv first."})
    page.click("#screen-on")
    page.settle()
    assert page.calls()[-1] == {"command": "screen_set", "args": {"on": True}}
    assert page.text("err") == "Pair this computer with Norv first."
    assert page.eval("document.getElementById('screen-on').checked") is True


def test_device_word_and_screen_texts(open_page):
    page = lend(open_page, status(device="laptop", computer="ada-laptop", screen={"on": True}))
    assert page.text("screen-title") == "This laptop's screen"
    assert page.text("screen-switch") == "Lend this laptop's screen"
    assert page.text("screen-name") == "ada-laptop"
    assert page.eval("document.getElementById('screen-on').checked") is True


@pytest.mark.parametrize(
    "shown_state, line",
    [
        (None, None),
        ({"state": "idle"}, None),
        ({"state": "watching", "bot": "Ivy"}, "Someone in Norv is watching your screen."),
        ({"state": "paused", "bot": "Ivy"}, "Ivy is paused: you're using your computer."),
        ({"state": "acting", "bot": "Ivy"}, "Ivy is using your computer."),
        ({"state": "acting"}, "A bot is using your computer."),
    ],
)
def test_now_line(open_page, shown_state, line):
    page = lend(open_page, status(screen={"shown": shown_state}))
    if line is None:
        assert page.hidden("screen-now")
    else:
        assert not page.hidden("screen-now") and page.text("screen-now") == line


READINESS_ROWS = (
    "[...document.querySelectorAll('#perms > li')].map((li) => ({"
    " name: li.querySelector('.why-name').textContent,"
    " line: li.querySelector('.why-line').textContent,"
    " word: li.querySelector('.ok-word') ? li.querySelector('.ok-word').textContent : null,"
    " button: li.querySelector('button') ? li.querySelector('button').textContent : null }))"
)


@pytest.mark.parametrize(
    "permissions, rows",
    [
        (
            {"x11": False, "tools": True},
            [
                {"name": "An X11 session",
                 "line": "Needed. Wayland doesn't let apps see or use the screen. Sign out, pick Ubuntu on Xorg "
                         "(or your desktop's Xorg session) from the gear button, and sign in again.",
                 "word": None, "button": None},
                {"name": "xdotool and ImageMagick",
                 "line": "So bots can see the screen and use the mouse and keyboard.", "word": "Ready",
                 "button": None},
            ],
        ),
        (
            {"tools": False, "accessibility": True, "screenRecording": False},
            [
                {"name": "Screen Recording",
                 "line": "Needed. So bots can see the screen. Allow Norv in the pane that opens, then come back.",
                 "word": None, "button": "Allow…"},
                {"name": "Accessibility", "line": "So bots can use the mouse and keyboard.", "word": "Allowed",
                 "button": None},
                {"name": "xdotool and ImageMagick",
                 "line": "Needed. So bots can see the screen and use the mouse and keyboard. "
                         "Install them with: sudo apt install xdotool imagemagick",
                 "word": None, "button": None},
            ],
        ),
        ({}, []),
    ],
    ids=["linux", "all-kinds", "none"],
)
def test_readiness_rows(open_page, permissions, rows):
    page = lend(open_page, status(screen={"permissions": permissions}))
    assert page.eval(READINESS_ROWS) == rows
    assert page.hidden("perms") is (rows == [])


def test_allow_asks_for_the_permission_then_reloads_quietly(open_page):
    page = lend(
        open_page,
        status(screen={"permissions": {"screenRecording": False}}),
        screen_permission={"err": "screenRecording isn't a permission this computer asks for"},
    )
    page.clear_calls()
    page.click("#perms button")
    page.settle()
    assert page.calls() == [
        {"command": "screen_permission", "args": {"which": "screenRecording"}},
        {"command": "agent_status", "args": {}},
    ]
    assert page.text("err") == ""


def bot_rows(page):
    return page.eval(
        "[...document.querySelectorAll('#screen-bots > li')].map((li) => ["
        " li.querySelector('.bname').textContent, li.querySelector('button').textContent,"
        " li.querySelector('button').className])"
    )


def test_bots_list_loads_once_after_the_first_paired_status(open_page):
    page = lend(open_page)
    assert page.commands() == ["agent_status", "screen_bots"]
    assert page.calls()[1]["args"] == {}
    assert bot_rows(page) == [
        ["Ivy", "Don't allow", "btn"],
        ["Rex the release helper", "Allow", "btn btn-p"],
    ]
    assert page.hidden("screen-bots-empty")
    page.run("__test.emit('lend', 'agent-log', '')")
    page.settle()
    assert page.commands() == ["agent_status", "screen_bots", "agent_status"]


def test_a_bot_button_allows_then_reloads_the_bots(open_page):
    page = lend(open_page, screen_allow={"ok": status()})
    page.clear_calls()
    page.click("#screen-bots li:nth-child(2) button")
    page.settle()
    assert page.calls() == [
        {"command": "screen_allow", "args": {"bot": "bot-rex", "allow": True}},
        {"command": "screen_bots", "args": {}},
    ]


def test_no_bots_shows_the_hint(open_page):
    page = lend(open_page, bots=[])
    assert not page.hidden("screen-bots-empty") and page.hidden("screen-bots")
    assert page.text("screen-bots-empty") == (
        "No bot uses this screen yet. In Norv, open a bot's settings, Where it works, Its own computer, "
        "and pick studio-desk (lent)."
    )


def test_failing_bots_list_shows_its_text_and_later_statuses_still_draw(open_page):
    page = lend(open_page, screen_bots={"err": "Sign in to Norv first."})
    assert not page.hidden("screen-bots-empty")
    assert page.eval("document.getElementById('screen-bots-empty').innerText") == "Sign in to Norv first."
    # The next status still draws the whole page, the computer's name included.
    page.run(f"__test.setAnswer('agent_status', {{ok: {json.dumps(status(computer='renamed', summary='Later'))}}})")
    page.run("__test.emit('lend', 'agent-log', '')")
    page.settle()
    assert page.text("summary") == "Later"
    assert page.eval("document.getElementById('screen-name').textContent") == "renamed"
    # A later successful load shows the hint again.
    page.run("__test.setAnswer('screen_bots', {ok: []})")
    page.run("window.dispatchEvent(new FocusEvent('focus'))")
    page.settle()
    assert page.eval("document.getElementById('screen-bots-empty').innerText").endswith("and pick renamed (lent).")
    assert "Sign in" not in page.eval("document.getElementById('screen-bots-empty').innerText")
    assert page.problems() == {"errors": [], "violations": []}


def test_focus_reloads_status_and_bots_and_agent_log_reloads_status(open_page):
    page = lend(open_page, UNPAIRED)
    page.clear_calls()
    page.run(f"__test.setAnswer('agent_status', {{ok: {json.dumps(status(summary='Connecting…'))}}})")
    page.run("window.dispatchEvent(new FocusEvent('focus'))")
    page.settle()
    assert sorted(page.commands()) == ["agent_status", "screen_bots", "screen_bots"]
    assert page.text("summary") == "Connecting…"
    page.clear_calls()
    assert page.eval("__test.emit('lend', 'agent-log', '')") == 1
    page.settle()
    assert page.commands() == ["agent_status"]


def test_failed_reload_shows_nothing(open_page):
    page = lend(open_page, status(summary="Before"))
    page.run("__test.setAnswer('agent_status', {err: 'Something broke'})")
    page.run("__test.emit('lend', 'agent-log', '')")
    page.settle()
    assert page.text("err") == ""
    assert page.text("summary") == "Before"


def test_without_the_page_api_only_the_head_shows(open_page):
    page = open_page("lend.html", label="lend", api=False)
    page.settle()
    assert shown(page, *SECTIONS) == dict.fromkeys(SECTIONS, False)
