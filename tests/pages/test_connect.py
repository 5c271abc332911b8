"""The connect page: its load, each road's command, and the texts it shows."""

import pytest

CLOUD = "https://app.norv.dev"
OWN = "https://norv.example.org"
# Error texts carry markup-like characters to show they are written as text, unchanged.
ODD_ERROR = "Nothing answered at http://a<b>&c. Check the address and that the server is running."


def server_answer(server):
    return {"ok": {"server": server, "suggested": CLOUD, "cloud": CLOUD}}


def connect(open_page, server=None, **answers):
    answers.setdefault("get_server", server_answer(server))
    page = open_page("connect.html", label="connect", answers=answers)
    page.wait("__test.calls.some((c) => c.command === 'get_server')")
    page.settle()
    return page


@pytest.mark.parametrize(
    "server, field, more_open, link_shown",
    [
        (None, "", False, False),
        (CLOUD, "", False, True),
        (OWN, OWN, True, True),
    ],
    ids=["no-server", "cloud", "own-server"],
)
def test_load_follows_the_saved_server(open_page, server, field, more_open, link_shown):
    page = connect(open_page, server)
    assert page.calls() == [{"command": "get_server", "args": {}}]
    assert page.eval("document.getElementById('server').value") == field
    assert page.eval("document.getElementById('more').open") is more_open
    assert page.eval("document.getElementById('link-form').hidden") is (not link_shown)
    assert page.hidden("step-plans") and not page.hidden("step-place")


def test_system_word_plans_and_price_line(open_page):
    page = connect(open_page)
    words = page.eval("[...document.querySelectorAll('[data-system]')].map((e) => e.textContent)")
    assert len(words) == 3 and set(words) == {"computer"}
    plans = page.eval(
        "[...document.querySelectorAll('#plans > section.plan')].map((p) => ({"
        " name: p.querySelector('.plan-name').textContent,"
        " price: p.querySelector('.plan-price').textContent,"
        " unit: p.querySelector('.plan-unit').textContent,"
        " lines: p.querySelectorAll('.choice-list > li').length,"
        " button: p.querySelector('button').textContent,"
        " look: p.querySelector('button').className }))"
    )
    assert len(plans) == 3
    for plan in plans:
        assert plan["price"].startswith("$") and plan["unit"] == "a person a month"
        assert plan["lines"] == 4 and plan["button"] == "Choose " + plan["name"]
    assert [p["look"] for p in plans] == ["btn btn-p", "btn", "btn"]
    lowest = min(int(p["price"][1:]) for p in plans)
    assert page.text("cloud-price") == f"Norv Cloud, from ${lowest} a person a month"
    assert page.eval("document.querySelector('#this-computer .choice-price').textContent") == "Free, on this computer"


def test_my_team_and_back_change_the_step(open_page):
    page = connect(open_page)
    page.click("#cloud")
    assert page.hidden("step-place") and not page.hidden("step-plans")
    page.click("#back")
    assert not page.hidden("step-place") and page.hidden("step-plans")
    assert page.commands() == ["get_server"]


@pytest.mark.parametrize("outcome", ["fails", "succeeds"])
def test_just_me_runs_use_this_computer(open_page, outcome):
    page = connect(open_page, use_this_computer={"hold": True})
    page.click("#this-computer")
    assert page.calls()[-1] == {"command": "use_this_computer", "args": {}}
    assert page.eval("document.getElementById('this-computer').disabled") is True
    assert page.eval("document.querySelector('[data-go]').textContent") == (
        "Setting up Norv… the first time takes a minute"
    )
    if outcome == "fails":
        page.run(f"__test.release('use_this_computer', {{err: {ODD_ERROR!r}}})")
    else:
        page.run("__test.release('use_this_computer', {ok: null})")
    page.settle()
    assert page.eval("document.getElementById('this-computer').disabled") is False
    assert page.eval("document.querySelector('[data-go]').textContent") == "Start Norv"
    assert page.text("place-err") == (ODD_ERROR if outcome == "fails" else "")
    assert page.hidden("place-err") is (outcome == "succeeds")


def test_a_start_under_way_shows_the_starting_state_and_its_outcome(open_page):
    """Opened while Norv starts on this computer (the launch at start-up), the page shows
    "Just me" at work and waits for that start's outcome through use_this_computer."""
    starting = {"ok": {"server": None, "suggested": CLOUD, "cloud": CLOUD, "starting": True}}
    page = connect(open_page, get_server=starting, use_this_computer={"hold": True})
    page.wait("__test.calls.some((c) => c.command === 'use_this_computer')")
    assert page.eval("document.getElementById('this-computer').disabled") is True
    assert page.eval("document.querySelector('[data-go]').textContent") == (
        "Setting up Norv… the first time takes a minute"
    )
    page.run(f"__test.release('use_this_computer', {{err: {ODD_ERROR!r}}})")
    page.settle()
    assert page.text("place-err") == ODD_ERROR
    assert page.eval("document.querySelector('[data-go]').textContent") == "Start Norv"


def test_why_this_computer_stopped_shows_until_just_me(open_page):
    """Opened because Norv stopped running on this computer, the page says so, and "Just me"
    starts it again from there."""
    stopped = {"ok": {"server": None, "suggested": CLOUD, "cloud": CLOUD, "starting": False,
                      "notice": "Norv stopped running on this computer."}}
    page = connect(open_page, get_server=stopped, use_this_computer={"hold": True})
    assert page.text("place-err") == "Norv stopped running on this computer."
    assert not page.hidden("place-err")
    page.click("#this-computer")
    assert page.calls()[-1] == {"command": "use_this_computer", "args": {}}
    assert page.text("place-err") == ""


def test_plan_before_get_server_sends_an_empty_address(open_page):
    page = connect(open_page, get_server={"hold": True}, set_server={"err": "That isn't a web address"})
    page.click("#cloud")
    page.click("#plans section:nth-child(2) button")
    page.settle()
    assert page.calls()[-1] == {"command": "set_server", "args": {"address": ""}}
    assert page.text("plan-err") == "That isn't a web address"


@pytest.mark.parametrize("button", ["#plans section:nth-child(1) button", "#plans section:nth-child(3) button", "#free"])
def test_plans_and_start_free_choose_the_cloud(open_page, button):
    page = connect(open_page, OWN, set_server={"ok": {"server": CLOUD}})
    page.click("#cloud")
    page.click(button)
    page.settle()
    assert page.calls()[-1] == {"command": "set_server", "args": {"address": CLOUD}}
    assert page.text("plan-err") == ""


def test_server_form_success(open_page):
    page = connect(open_page, set_server={"hold": True})
    page.run("document.getElementById('more').open = true;"
             "document.getElementById('server').value = 'norv.example.org'")
    page.click("#server-go")
    assert page.calls()[-1] == {"command": "set_server", "args": {"address": "norv.example.org"}}
    assert page.eval("document.getElementById('server-go').disabled") is True
    page.run(f"__test.release('set_server', {{ok: {{server: 'http://norv.example.org'}}}})")
    page.settle()
    assert page.text("server-ok") == "Connected to http://norv.example.org"
    assert page.text("server-err") == ""
    assert page.eval("document.getElementById('server-go').disabled") is False


def test_server_form_failure_clears_the_old_success(open_page):
    page = connect(open_page, set_server={"ok": {"server": OWN}})
    page.run(f"document.getElementById('server').value = {OWN!r}")
    page.click("#server-go")
    page.settle()
    assert page.text("server-ok") == f"Connected to {OWN}"
    page.run(f"__test.setAnswer('set_server', {{err: {ODD_ERROR!r}}})")
    page.click("#server-go")
    page.settle()
    assert page.text("server-err") == ODD_ERROR
    assert page.text("server-ok") == ""
    assert page.eval("document.getElementById('server-go').disabled") is False


@pytest.mark.parametrize(
    "answer, field_after, error",
    [
        ({"ok": None}, "", ""),
        ({"err": f"That isn't a sign-in link for {OWN}"}, "https://x.example/api/auth/verify?token=1",
         f"That isn't a sign-in link for {OWN}"),
    ],
    ids=["accepted", "refused"],
)
def test_sign_in_link(open_page, answer, field_after, error):
    page = connect(open_page, OWN, open_sign_in_link=answer)
    page.run("document.getElementById('link').value = 'https://x.example/api/auth/verify?token=1'")
    page.click("#link-form button[type=submit]")
    page.settle()
    assert page.calls()[-1] == {
        "command": "open_sign_in_link",
        "args": {"link": "https://x.example/api/auth/verify?token=1"},
    }
    assert page.eval("document.getElementById('link').value") == field_after
    assert page.text("link-err") == error


def test_without_the_page_api_the_page_still_works(open_page):
    page = open_page("connect.html", label="connect", api=False)
    page.settle()
    assert page.eval("typeof window.norv") == "undefined"
    assert page.eval("document.querySelectorAll('#plans .plan').length") == 3
    page.click("#this-computer")
    page.click("#cloud")
    page.click("#free")
    page.settle()
    assert page.text("place-err") == "" and page.text("plan-err") == ""
    assert page.eval("document.getElementById('link-form').hidden") is True
