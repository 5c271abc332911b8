"""The client's link to the service, end to end: the live session that the real binary
keeps with the fake service (the state request and the WebSocket stream, signed in by the
main window's cookie), what it does with the stream's messages (the tray's needs item,
desktop notifications), how it fails and tries again, and choosing a server from the
connect page."""
import json
import os
import socket
import time
import urllib.parse

import pytest
from multidict import CIMultiDict

from rig.inspector import PageError
from fake_service import WEBAPP_HTML, FakeService
from rig.processes import web_processes
from rig.signin_listener import bind_as_nobody, listener_get
from rig.waiting import wait_until

MAIN = "Norv"
CONNECT = "Welcome to Norv"
CONNECT_PAGE = "norv://localhost/connect.html"
COOKIE = "norv_session=s3cret"
SIGN_IN_SENTENCE = "Sign in to Norv first: open Norv from the tray and sign in"
START_TIMEOUT = 30  # the first window starts WebKit's processes
# A signed-out start tries again after 1, 2, 4 and 8 s: a session that waits for the web
# app's cookie opens within this many seconds of the page's load.
SESSION_TIMEOUT = 30
# How long a message the client should not act on gets before the test looks.
QUIET = 1.0

STATE = {
    "bots": [{"id": "b1", "name": "Scout"}, {"id": "b2", "name": "Quill"}],
    "threads": [{"id": "t1", "status": "needs_you"}, {"id": "t2", "status": "done"},
                {"id": "t3", "status": "NEEDS_YOU"}],  # letter case counts: not needed
    "workspace": {"slug": "team"},  # members the client does not read
}


def sign_in(service, state=STATE, other_cookie=None):
    """The fake web app sets the session cookie (and `other_cookie`) when the main window
    loads it, and the state request answers `state`. With the session cookie alone, the
    stream takes only the signed-in handshake."""
    cookies = [COOKIE] + ([other_cookie] if other_cookie else [])
    service.respond("/", body=WEBAPP_HTML, content_type="text/html",
                    headers=CIMultiDict(("Set-Cookie", f"{c}; Path=/") for c in cookies))
    service.respond("/api/state", json=state)
    service.ws_require(cookie=None if other_cookie else COOKIE, origin=service.url)


def settings_path(desktop):
    return desktop.config_home / "com.quorimtal.norv" / "desktop.json"


def write_settings(desktop, settings):
    path = settings_path(desktop)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(settings))


def read_settings(desktop):
    return json.loads(settings_path(desktop).read_text())


def socket_logs(program, since=0):
    """The messages of the "[norv] socket: ..." lines after `since`."""
    prefix = "[norv] socket: "
    return [line[len(prefix):] for line in program.lines[since:] if line.startswith(prefix)]


def needs_label(item):
    return item.menu()[1].label


def wait_for_needs(item, label, timeout=10):
    try:
        wait_until(lambda: needs_label(item) == label, timeout, f"the needs item to read {label!r}")
    except TimeoutError:
        pass
    assert needs_label(item) == label


def tray_texts(item):
    """The text beside the tray icon and the entry's title (its tooltip)."""
    properties = item.properties()
    return properties.get("XAyatanaLabel"), properties.get("Title")


def wait_for_tray_texts(item, texts, timeout=10):
    try:
        wait_until(lambda: tray_texts(item) == texts, timeout, f"the tray to show {texts}")
    except TimeoutError:
        pass
    assert tray_texts(item) == texts


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def not_a_norv_server(url):
    return f"{url} answered, but it isn't a Norv server"


def nothing_answered(url):
    return f"Nothing answered at {url}. Check the address and that the server is running."


def history_length(service, location):
    """How many entries the history of the page at `location` holds."""
    return service.run_script("history.length", where=lambda at: at == location)


def choose(page, address, timeout=10.0):
    """set_server from the connect page: its answer, or PageError with the refusal."""
    return page.call(f"window.norv.invoke('set_server', {{address: {json.dumps(address)}}})",
                     timeout)


def start_choice(page, address):
    """set_server from the connect page without waiting for its answer: a choice that
    changes the place closes the connect window before the answer could come back. It
    starts once the evaluation has answered, so that close cannot cut off that answer
    either."""
    page.evaluate("setTimeout(() => window.norv.invoke('set_server',"
                  f" {{address: {json.dumps(address)}}})); 0")


class Session:
    """A client signed in to the fake service with its live session open."""

    def __init__(self, program, item, client):
        self.program = program
        self.item = item  # the tray entry
        self.client = client  # the open WebSocket at the fake service


@pytest.fixture
def live(norv, service, tray, notifications):
    """start(state=STATE, env=None, other_cookie=None) -> Session: the client on the fake
    service, signed in by the web app's cookie, once its live session's WebSocket is open."""
    def start(state=STATE, env=None, other_cookie=None):
        sign_in(service, state=state, other_cookie=other_cookie)
        program = norv(env=dict(env or {}, NORV_SERVER=service.url))
        item = tray.wait_for_item(timeout=START_TIMEOUT)
        service.wait_for_report("load", timeout=START_TIMEOUT)
        client = service.wait_for_ws_client(timeout=SESSION_TIMEOUT)
        return Session(program, item, client)
    return start


# ---- the live session ----

def test_signed_in_session_loads_the_state_then_opens_the_stream_and_pings(live, service):
    session = live(other_cookie="theme=dark")
    client = session.client
    # The handshake carried the server as origin (else refused) and every cookie of the
    # web app, not only the session cookie.
    assert client.rejected is None and client.open
    assert client.query == {"client": "desktop", "system": "linux"}
    assert client.headers["origin"] == service.url
    cookie = client.headers["cookie"]
    assert sorted(cookie.split("; ")) == sorted([COOKIE, "theme=dark"])
    # The first ping goes out as soon as the stream opens (the next one only 25 s later).
    assert wait_until(lambda: client.pings, 5, "the first ping") == [b""]

    state_requests = service.requests("/api/state")
    assert [r.method for r in state_requests] == ["GET"]
    assert state_requests[0].headers["cookie"] == cookie
    assert state_requests[0].headers["origin"] == service.url
    # The state's threads fill the tray: one exactly "needs_you".
    wait_for_needs(session.item, "1 thing needs you")
    # A signed-out first try (before the page set its cookie) is the only thing logged.
    assert set(socket_logs(session.program)) <= {"not signed in yet"}


def test_needs_item_follows_thread_updates(live, service):
    state = dict(STATE, threads=[{"id": "t1", "status": "done"}])
    session = live(state)
    wait_for_needs(session.item, "Nothing needs you")

    steps = [
        ({"id": "t1", "status": "needs_you"}, "1 thing needs you"),
        ({"id": "t2", "status": "needs_you"}, "2 things need you"),
        ({"id": "t3", "status": "Needs_You"}, "2 things need you"),
        ({"id": "t1", "status": "done"}, "1 thing needs you"),
        ({"id": "t4", "status": "needs_you"}, "2 things need you"),
        ({"id": "t2", "status": "archived"}, "1 thing needs you"),
        ({"id": "t4", "status": "done"}, "Nothing needs you"),
    ]
    for thread, label in steps:
        service.ws_send({"type": "thread.upserted", "thread": thread})
        wait_for_needs(session.item, label)
    # The entry shows the count beside its icon and says it in its tooltip (the title
    # that tray hosts show on hover).
    service.ws_send({"type": "thread.upserted", "thread": {"id": "t5", "status": "needs_you"}})
    wait_for_needs(session.item, "1 thing needs you")
    wait_for_tray_texts(session.item, ("1", "Norv: 1 thing needs you"))
    service.ws_send({"type": "thread.upserted", "thread": {"id": "t5", "status": "done"}})
    wait_for_needs(session.item, "Nothing needs you")
    wait_for_tray_texts(session.item, ("", "Norv"))


def test_notifications_name_the_bot_and_show_a_tag_once_within_10_s(live, service,
                                                                        notifications):
    live()
    messages = [
        {"type": "notify", "tag": "build", "title": "Build done", "body": "All green"},
        {"type": "notify", "tag": "build", "title": "Build done again", "body": "Still green"},
        {"type": "approval.requested",
         "approval": {"botId": "b1", "threadId": "t1", "summary": "Deploy to production?"}},
        {"type": "approval.requested", "approval": {"botId": "b9", "threadId": "t2"}},
        {"type": "approval.requested",
         "approval": {"botId": "b2", "threadId": "t1", "summary": "Deploy again?"}},
        {"type": "notify", "tag": "t2", "title": "Same tag as an approval"},
        {"type": "notify"},
        {"type": "notify", "title": "No tag either"},
        {"type": "approval.requested", "approval": {"botId": 7, "threadId": "t3",
                                                    "summary": "Read the logs?"}},
        {"type": "notify", "tag": "last", "title": "Last", "body": "of the run"},
    ]
    for message in messages:
        service.ws_send(message)
    # Notifications leave in the order of the messages on one bus connection: once the
    # last one is here, any that should not have been shown would have come before it.
    notifications.wait_for("Last")
    assert [(n.summary, n.body) for n in notifications.records] == [
        ("Build done", "All green"),
        ("Scout is asking first", "Deploy to production?"),
        ("A bot is asking first", "Open Norv to answer."),
        ("Norv", ""),
        ("A bot is asking first", "Read the logs?"),
        ("Last", "of the run"),
    ]


@pytest.mark.parametrize("cookie", [None, "theme=dark"], ids=["no-cookie", "other-cookie"])
def test_signed_out_user_is_logged_and_tried_again_later_and_later(norv, service, tray,
                                                                   cookie):
    if cookie:
        service.respond("/", body=WEBAPP_HTML, content_type="text/html",
                        headers={"Set-Cookie": f"{cookie}; Path=/"})
    program = norv(env={"NORV_SERVER": service.url})
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    service.wait_for_report("load", timeout=START_TIMEOUT)

    # The tries come 1, 2 and 4 s apart. Only lower bounds are checked, on the times at
    # which the lines were read, so a slow machine cannot fail them.
    def attempts():
        found = [(t, line) for t, line in program.timed_lines()
                 if line.startswith("[norv] socket: ")]
        return found if len(found) >= 3 else None
    found = wait_until(attempts, 20, "three signed-out attempts")
    assert [line for _, line in found[:3]] == ["[norv] socket: not signed in yet"] * 3
    times = [t for t, _ in found]
    assert times[1] - times[0] >= 0.8
    assert times[2] - times[1] >= 1.8
    # Nothing was asked of the service, and the tray has nothing to count.
    assert service.requests("/api/state") == [] and service.ws_clients == []
    assert needs_label(item) == "Nothing needs you"
    assert program.running()


@pytest.mark.parametrize("status, body, logged", [
    (401, {"error": "Expired"}, SIGN_IN_SENTENCE),
    (500, {"error": "Nope"}, "Nope"),
    (502, {"error": 5}, "Norv couldn't do that"),
], ids=["401", "500-error-text", "502-no-text"])
def test_failed_state_request_is_logged_and_opens_no_stream(norv, service, tray, status, body,
                                                            logged):
    sign_in(service)
    service.respond("/api/state", status=status, json=body)
    program = norv(env={"NORV_SERVER": service.url})
    tray.wait_for_item(timeout=START_TIMEOUT)
    service.wait_for_request("/api/state", timeout=SESSION_TIMEOUT)
    program.wait_for_log("^\\[norv\\] socket: " + logged.replace("(", "\\(") + "$")
    assert service.ws_clients == []


def test_closed_stream_is_logged_and_opened_again(live, service, notifications, windows):
    session = live()
    # With the main window closed into the tray, its cookies still sign the next session in.
    main = windows.wait_for(MAIN, timeout=START_TIMEOUT)
    windows.request_close(main.id)
    windows.wait_hidden(main.id)
    mark = session.program.mark()
    service.ws_close_all()
    session.program.wait_for_log("^\\[norv\\] socket: closed$", since=mark)
    # A session that had opened its stream starts again from the shortest wait.
    again = service.wait_for_ws_client(count=2, timeout=10)
    assert again is not session.client and again.headers["cookie"] == COOKIE
    assert len(service.requests("/api/state")) == 2
    service.ws_send({"type": "notify", "tag": "after", "title": "Still listening"})
    notifications.wait_for("Still listening")
    assert socket_logs(session.program, mark) == ["closed"]


def test_tray_keeps_its_count_while_the_state_cannot_be_loaded(live, service):
    session = live()
    wait_for_needs(session.item, "1 thing needs you")
    mark = session.program.mark()
    service.respond("/api/state", status=401, json={"error": "Expired"})
    service.ws_close_all()
    session.program.wait_for_log("^\\[norv\\] socket: Sign in to Norv first", since=mark)
    assert socket_logs(session.program, mark)[:2] == ["closed", SIGN_IN_SENTENCE]
    assert needs_label(session.item) == "1 thing needs you"
    assert len(service.ws_clients) == 1

    # Signed in again, the next session loads the state afresh.
    service.respond("/api/state", json=dict(STATE, threads=[]))
    service.wait_for_ws_client(count=2, timeout=SESSION_TIMEOUT)
    wait_for_needs(session.item, "Nothing needs you")


def test_frames_that_are_not_messages_are_ignored(live, service, notifications):
    session = live()
    mark = session.program.mark()
    ignored = [
        "hello",
        b"\x00\x01\x02binary",
        b'{"type":"notify","title":"sent as binary"}',
        '["notify"]',
        '{"type": 5, "title": "numeric type"}',
        '{"title": "no type"}',
        '{"type": "thread.deleted", "thread": {"id": "t9", "status": "needs_you"}}',
        '{"type":"notify","title":"cut off"',
        "",
    ]
    for frame in ignored:
        service.ws_send(frame)
    service.ws_send({"type": "notify", "tag": "after", "title": "Still listening"})
    notifications.wait_for("Still listening")
    # Another message after the junk still lands: the tray counts a new thread.
    service.ws_send({"type": "thread.upserted", "thread": {"id": "t9", "status": "needs_you"}})
    wait_for_needs(session.item, "2 things need you")

    assert [n.summary for n in notifications.records] == ["Still listening"]
    assert session.client.open and len(service.ws_clients) == 1
    assert socket_logs(session.program, mark) == []


# ---- choosing a server ----

def test_first_run_choice_opens_the_main_window_on_the_server(inspector, norv, service,
                                                              windows, desktop, tray):
    sign_in(service)
    # What decides is the body's "ok", not the status.
    service.respond("/health", status=404, json={"ok": True})
    assert not settings_path(desktop).exists()
    program = norv(env=inspector.env)
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    page = inspector.wait_for_page(CONNECT_PAGE)
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    assert not any(w.mapped for w in windows.find(MAIN))

    # No scheme, a path and spaces: the normalised address is what is checked and kept.
    address = f"  127.0.0.1:{service.port}/app/?x=1  "
    mark = program.mark()
    start_choice(page, address)

    main = windows.wait_for(MAIN, timeout=START_TIMEOUT)
    load = service.wait_for_report("load", timeout=START_TIMEOUT)
    assert load["location"] == service.url + "/" and load["hasDesktop"] is True
    # The view made ahead while the connect page showed leaves nothing to go back to.
    assert history_length(service, load["location"]) == 1
    windows.wait_gone(CONNECT)
    assert main.size == (1280, 820)
    settings = read_settings(desktop)
    assert settings["server"] == service.url and "servers" not in settings  # empty: left out

    health = service.requests("/health")
    assert len(health) == 1
    assert "cookie" not in health[0].headers and "origin" not in health[0].headers
    # The live session picks up the new server on its next try; with no server before
    # nothing was logged.
    client = service.wait_for_ws_client(timeout=SESSION_TIMEOUT)
    assert client.headers["origin"] == service.url
    wait_for_needs(item, "1 thing needs you")
    assert not [line for line in program.lines[:mark] if line.startswith("[norv] socket")]


@pytest.fixture
def first_run(inspector, norv, windows, tray):
    """The client with nothing saved, its connect page attached: (program, page)."""
    def start():
        program = norv(env=inspector.env)
        windows.wait_for(CONNECT, timeout=START_TIMEOUT)
        tray.wait_for_item(timeout=START_TIMEOUT)
        return program, inspector.wait_for_page(CONNECT_PAGE)
    return start


def assert_nothing_chosen(desktop, windows, program):
    assert not settings_path(desktop).exists()
    assert windows.find(CONNECT) and any(w.mapped for w in windows.find(CONNECT))
    assert not any(w.mapped for w in windows.find(MAIN))
    assert program.running()


@pytest.mark.parametrize("health, refusal", [
    (dict(json={"ok": "true"}), not_a_norv_server),
    (dict(json={"ok": 1}), not_a_norv_server),
    (dict(status=503, json={"ok": False}), not_a_norv_server),
    (dict(json=[{"ok": True}]), not_a_norv_server),
    (dict(body="<html>ok</html>", content_type="text/html"), not_a_norv_server),
    (None, nothing_answered),
], ids=["ok-string", "ok-number", "ok-false", "array", "html", "nothing-listening"])
def test_choice_of_something_that_is_not_a_norv_server_is_refused(first_run, service, desktop,
                                                                   windows, health, refusal):
    if health is None:
        url = f"http://127.0.0.1:{free_port()}"  # nothing listens there
    else:
        service.respond("/health", **health)
        url = service.url
    program, page = first_run()
    with pytest.raises(PageError) as refused:
        choose(page, url + "/")
    assert str(refused.value) == refusal(url)
    assert_nothing_chosen(desktop, windows, program)
    assert not [line for line in program.lines if line.startswith("[norv] socket")]


def test_choice_of_a_server_that_does_not_answer_in_8_s_is_refused(first_run, service, desktop,
                                                                   windows):
    service.respond("/health", json={"ok": True}, delay=12)
    program, page = first_run()
    started = time.monotonic()
    with pytest.raises(PageError) as refused:
        choose(page, service.url, timeout=20)
    assert str(refused.value) == nothing_answered(service.url)
    assert time.monotonic() - started >= 7.5  # it waited for the answer first
    assert len(service.requests("/health")) == 1
    assert_nothing_chosen(desktop, windows, program)


@pytest.fixture
def other_service():
    """A second fake service, on another port."""
    fake = FakeService()
    yield fake
    fake.close()


def test_servers_history_keeps_the_servers_left(inspector, norv, service, other_service,
                                                windows, desktop, tray):
    first, second = service.url, other_service.url
    elsewhere = "https://elsewhere.example.test"
    write_settings(desktop, {"server": first, "servers": [elsewhere, second],
                             "told_tray": True})
    norv(env=inspector.env)
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    service.wait_for_report("load", timeout=START_TIMEOUT)

    def open_connect_page():
        item.click("Server and sign-in\u2026")
        windows.wait_for(CONNECT, timeout=START_TIMEOUT)
        return inspector.wait_for_page(CONNECT_PAGE)

    # Another server: the one left goes to the end of the list, the chosen one leaves it,
    # and the main window opens anew on it (the connect window closes).
    page = open_connect_page()
    start_choice(page, second)
    load = other_service.wait_for_report("load", timeout=START_TIMEOUT)
    assert history_length(other_service, load["location"]) == 1
    windows.wait_gone(CONNECT)
    settings = read_settings(desktop)
    assert (settings["server"], settings["servers"]) == (second, [elsewhere, first])
    assert settings["told_tray"] is True  # the rest of the file is kept

    # The same server again: nothing is saved, the main window stays as it is and only
    # comes forward, and the connect window stays open.
    main = windows.wait_for(MAIN, timeout=START_TIMEOUT)
    page = open_connect_page()
    saved = settings_path(desktop).stat()
    loads = len(other_service.reports("load"))
    assert choose(page, second) == {"server": second}
    time.sleep(QUIET)
    assert settings_path(desktop).stat().st_mtime_ns == saved.st_mtime_ns
    assert [w.id for w in windows.find(MAIN) if w.mapped] == [main.id]
    assert len(other_service.reports("load")) == loads
    assert any(w.mapped for w in windows.find(CONNECT))

    # Back to the first: it leaves the list, the second goes to its end, once.
    start_choice(page, first)
    wait_until(lambda: read_settings(desktop)["server"] == first, 10, "the first server saved")
    assert read_settings(desktop)["servers"] == [elsewhere, second]
    wait_until(lambda: len(service.reports("load")) >= 2, START_TIMEOUT,
               "the main window on the first server again")
    windows.wait_gone(CONNECT)


def test_a_sign_in_return_after_another_server_was_chosen_is_not_handed_back(
        inspector, norv, service, other_service, windows, desktop, tray, browser):
    """The browser's code is for the server the sign-in started on: once another server is
    current, it goes to neither of them, and the browser is not told it signed in."""
    for fake in (service, other_service):
        fake.respond("/api/auth/desktop", status=302, headers={"Location": "/?signed-in"})
    write_settings(desktop, {"server": service.url, "told_tray": True})
    norv(env=inspector.env)
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    main = service.wait_for_report("load", timeout=START_TIMEOUT)["location"]
    service.run_script("(() => { const a = document.createElement('a');"
                       " a.href = 'norv-desktop://signin'; document.body.appendChild(a);"
                       " a.click(); a.remove(); })(); true", where=lambda at: at == main)
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(browser.wait_for_url()).query)
    port, state = int(query["port"][0]), query["state"][0]

    item.click("Server and sign-in\u2026")
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    start_choice(inspector.wait_for_page(CONNECT_PAGE), other_service.url)
    other_service.wait_for_report("load", timeout=START_TIMEOUT)

    assert listener_get(port, f"/signin?code=abc-1&state={state}") == (404, "Not found")
    # Dropped, and the port is kept until the deadline all the same.
    assert listener_get(port, "/favicon.ico") == (404, "Not found")
    if os.geteuid() == 0:
        assert bind_as_nobody(port) == "EADDRINUSE"
    time.sleep(QUIET)
    assert service.requests("/api/auth/desktop") == []
    assert other_service.requests("/api/auth/desktop") == []
    assert [u for u in browser.urls() if "/api/auth/desktop" in u] == []
    if os.geteuid() != 0:
        pytest.skip("the other account's bind needs root to run a process as nobody")


def test_a_main_view_made_ahead_ends_with_the_connect_window_that_did_not_use_it(
        inspector, norv, service, windows, desktop, tray):
    write_settings(desktop, {"server": service.url, "told_tray": True})
    program = norv(env=inspector.env)
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    service.wait_for_report("load", timeout=START_TIMEOUT)
    shown = web_processes(program.proc.pid)  # the main window's
    assert len(shown) == 1

    def open_connect_window():
        # Its page has a web process, and so has the next main window's view, made ahead.
        item.click("Server and sign-in\u2026")
        connect = windows.wait_for(CONNECT, timeout=START_TIMEOUT)
        wait_until(lambda: len(web_processes(program.proc.pid)) == 3, 10,
                   "the connect page's web process and the one made ahead")
        return connect

    def assert_only_the_main_windows_process_stays():
        try:
            wait_until(lambda: web_processes(program.proc.pid) == shown, 10,
                       "the web processes beyond the main window's to end")
        except TimeoutError:
            pass
        assert web_processes(program.proc.pid) == shown

    # Closed without a choice.
    connect = open_connect_window()
    windows.request_close(connect.id)
    windows.wait_gone(CONNECT)
    assert_only_the_main_windows_process_stays()

    # The current server chosen again: the main window stays as it is, the connect window
    # stays open, and once it closes nothing of the view made for it is left.
    connect = open_connect_window()
    page = inspector.wait_for_page(CONNECT_PAGE)
    assert choose(page, service.url) == {"server": service.url}
    windows.request_close(connect.id)
    windows.wait_gone(CONNECT)
    assert_only_the_main_windows_process_stays()
    assert len(service.reports("load")) == 1


def test_leaving_this_computer_keeps_it_out_of_the_servers(inspector, norv, service, desktop,
                                                           windows, tray):
    before = "https://before.example.test"
    write_settings(desktop, {"server": "this-computer", "servers": [before]})
    norv(env=inspector.env)
    item = tray.wait_for_item(timeout=START_TIMEOUT)
    item.click("Server and sign-in\u2026")
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    page = inspector.wait_for_page(CONNECT_PAGE)

    start_choice(page, service.url)
    service.wait_for_report("load", timeout=START_TIMEOUT)
    windows.wait_for(MAIN, timeout=START_TIMEOUT)
    settings = read_settings(desktop)
    assert (settings["server"], settings["servers"]) == (service.url, [before])


def test_open_stream_outlives_a_switch_and_the_next_session_uses_the_new_server(
        live, service, other_service, inspector, windows):
    session = live(env=inspector.env)
    wait_for_needs(session.item, "1 thing needs you")
    needs = [{"id": f"x{i}", "status": "needs_you"} for i in range(3)]
    sign_in(other_service, state={"bots": [], "threads": needs})

    session.item.click("Server and sign-in\u2026")
    windows.wait_for(CONNECT, timeout=START_TIMEOUT)
    page = inspector.wait_for_page(CONNECT_PAGE)
    start_choice(page, other_service.url)
    other_service.wait_for_report("load", timeout=START_TIMEOUT)

    # The stream of the old server stays open and still feeds the tray.
    mark = session.program.mark()
    service.ws_send({"type": "thread.upserted", "thread": {"id": "t9", "status": "needs_you"}})
    wait_for_needs(session.item, "2 things need you")
    assert session.client.open and other_service.ws_clients == []

    # Once it ends, the next session goes to the new server and loads its state.
    service.ws_close_all()
    client = other_service.wait_for_ws_client(timeout=10)
    assert client.headers["origin"] == other_service.url
    wait_for_needs(session.item, "3 things need you")
    assert len(service.ws_clients) == 1
    assert socket_logs(session.program, mark) == ["closed"]
