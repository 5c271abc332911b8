"""The main window against the fake service: what the web app sees of the client, the action
links it follows, its pop-ups, and where its links go. The client is started with
NORV_SERVER set to the fake service; some tests write desktop.json first."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from rig.hosts_file import hosts_file_name_of_this_computer
from rig.signin_listener import bind_as_nobody, listener_get, listener_get_as_nobody
from rig.waiting import wait_until

CLOUD_URL = "https://app.norv.dev"  # the client's built-in cloud address
LOAD_TIMEOUT = 30  # the first page load starts WebKit's processes


class Client:
    """The running client, its main page and the settings file it writes."""

    def __init__(self, program, service, desktop, browser, windows, load):
        self.program = program
        self.service = service
        self.desktop = desktop
        self.browser = browser
        self.windows = windows
        self.load = load  # the main page's first load report
        self.main_location = load["location"]  # where main_script finds the main page
        self._barriers = 0

    @property
    def settings_path(self):
        return Path(self.desktop.config_home) / "com.quorimtal.norv" / "desktop.json"

    def settings(self):
        return json.loads(self.settings_path.read_text())

    def wait_for_settings(self, check, what, timeout=10):
        return wait_until(lambda: check(self.settings()), timeout, what)

    def main_script(self, script):
        """Runs `script` in the main page (not in a pop-up or a frame)."""
        return self.service.run_script(script, where=lambda at: at == self.main_location)

    def follow(self, link):
        """The main page follows a link to `link` and stays (the client cancels the
        navigation). A link's click starts the navigation before the script returns, so the
        client is asked about it before anything the test does next; an assignment to
        location would only schedule it, and a later one would replace it unasked."""
        self.main_script("(l => { const a = document.createElement('a'); a.href = l;"
                         " document.body.appendChild(a); a.click(); a.remove(); })"
                         f"({json.dumps(link)}); true")

    def load_in_main(self, url):
        """The main page navigates to `url`, which replaces it; returns the new page's load."""
        current = self.main_location
        self.service.navigate(url, where=lambda at: at == current)
        self.main_location = url
        return self.service.wait_for_report("load", timeout=LOAD_TIMEOUT, location=url)

    def barrier(self):
        """Follows an open link and waits until the browser gets its address: the client
        is asked about the navigations in the order they started, so every link the page
        followed earlier has been handled by then."""
        self._barriers += 1
        target = f"https://example.test/barrier-{self._barriers}"
        self.follow("norv-desktop://open?url=" + urllib.parse.quote(target, safe=""))
        self.browser.wait_for_url(target)

    def main_loads(self):
        # Only the main frame gets the desktop global; pop-ups and frames do not.
        return [r for r in self.service.reports("load") if r["hasDesktop"]]

    def assert_alive_on_first_page(self):
        """The client still runs and the main page never left its first document."""
        assert self.program.running(), "\n".join(self.program.lines[-30:])
        assert self.main_script("window.__firstDocument === true") is True
        assert [r["page"] for r in self.main_loads()] == [self.load["page"]]


@pytest.fixture
def client(norv, service, desktop, browser, windows):
    """start(settings=None) -> Client: writes desktop.json (when given), starts the client
    on the fake service and waits for the web app's first load; the page then carries the
    global window.__firstDocument."""
    def start(settings=None):
        if settings is not None:
            path = Path(desktop.config_home) / "com.quorimtal.norv" / "desktop.json"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(json.dumps(settings))
        program = norv(env={"NORV_SERVER": service.url})
        load = service.wait_for_report("load", timeout=LOAD_TIMEOUT)
        running = Client(program, service, desktop, browser, windows, load)
        running.main_script("window.__firstDocument = true")
        return running
    return start


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def other_origin(service, path="/"):
    """The fake service under another origin (host name instead of address)."""
    return f"http://localhost:{service.port}{path}"


# ---- what the web app sees ----

def test_web_app_sees_the_desktop_global_fixed_at_creation(client, service, windows):
    settings = {
        "server": "https://old.example.test",
        "servers": ["https://old.example.test"],
        "onboarded": False,
        "cloud_workspaces": [{"slug": "team", "name": "Team"}],
        "open_workspace": "team",
        "moving": "team",
    }
    app = client(settings)
    window = windows.wait_for("Norv")
    assert window.size == (1280, 820)
    assert (window.x, window.y) == ((1920 - 1280) // 2, (1080 - 820) // 2)  # centred

    load = app.load
    assert load["location"] == service.url + "/"
    assert not load["hasOpener"]
    assert load["desktop"] == {
        "system": "linux",
        "places": [
            {"current": False, "id": "this-computer", "kind": "computer"},
            {"current": False, "id": "https://old.example.test", "kind": "server"},
            {"current": True, "id": service.url, "kind": "server"},
            {"current": False, "id": CLOUD_URL, "kind": "cloud",
             "workspaces": [{"name": "Team", "slug": "team"}]},
        ],
        "signIn": True, "lend": True, "chime": True, "open": True,
        "onboarded": False,
        "openWorkspace": "team",
        "moving": None,  # only a window showing the cloud is told of a move
    }
    # The slug goes to this window only: the file no longer holds it.
    stored = app.settings()
    assert "open_workspace" not in stored
    assert stored["server"] == service.url and stored["moving"] == "team"

    # A later change of the settings does not reach the next page: the script is fixed text.
    app.follow("norv-desktop://onboarded")
    app.wait_for_settings(lambda s: s.get("onboarded") is True, "onboarded to be saved")
    again = app.load_in_main(service.url + "/?again")
    assert again["page"] != load["page"]
    assert again["desktop"] == load["desktop"]
    # No update is pending, so no page hears of one.
    assert service.reports("event") == []
    assert app.program.running()


# ---- action links ----

def test_onboarded_link_is_saved_and_the_page_stays_on_its_document(client):
    app = client()
    assert "onboarded" not in app.settings()
    app.follow("norv-desktop://onboarded")
    app.wait_for_settings(lambda s: s.get("onboarded") is True, "onboarded to be saved")
    app.assert_alive_on_first_page()


def test_route_names_are_exact_but_the_scheme_is_not(client):
    app = client()
    app.follow("norv-desktop://ONBOARDED")  # no such route, and no `to`: nothing
    app.follow("norv-desktop://Onboarded?x=1")
    app.barrier()
    assert "onboarded" not in app.settings()
    # The scheme is case-insensitive in a URL; the link is the onboarded route.
    app.follow("NORV-DESKTOP://onboarded")
    app.wait_for_settings(lambda s: s.get("onboarded") is True, "onboarded to be saved")
    app.assert_alive_on_first_page()


def test_open_link_hands_the_address_to_the_browser(client, browser):
    app = client()
    app.follow("norv-desktop://open?url=ftp%3A%2F%2Fexample.test%2Ffile")  # not a web address
    app.follow("norv-desktop://open?url=https%3A%2F%2Fexample.test%2Fdoc%3Fa%3D1%26b%3D2")
    assert browser.wait_for_url("https://example.test/doc?a=1&b=2")
    # The browser gets the client's environment, but not what the client set for its own
    # web views.
    environment = browser.environment()
    assert environment["NORV_SERVER"] == app.service.url
    assert "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR" not in environment
    app.barrier()
    assert not [u for u in browser.urls() if u.startswith("ftp:")]
    app.assert_alive_on_first_page()


def test_workspaces_link_is_ignored_on_a_server_that_is_not_the_cloud(client):
    # The cloud is a fixed https origin the tests cannot serve, so only this side is shown.
    app = client()
    workspaces = json.dumps([{"slug": "team", "name": "Team"}])
    app.follow("norv-desktop://workspaces?list=" + urllib.parse.quote(workspaces, safe=""))
    app.barrier()
    assert "cloud_workspaces" not in app.settings()
    app.assert_alive_on_first_page()


SWITCH_CASES = [
    # (link query, open_workspace afterwards)
    ("to=" + urllib.parse.quote(CLOUD_URL, safe="") + "&workspace=other", None),  # unknown slug
    ("to=https%3A%2F%2Fnot-a-place.test&workspace=team", None),  # `to` is not the cloud
    ("workspace=team", None),  # no `to`: not a switch at all
    ("to=" + urllib.parse.quote(CLOUD_URL, safe="") + "&workspace=team&workspace=other", "team"),
]


@pytest.mark.parametrize("query,stored", SWITCH_CASES)
def test_switch_link_remembers_a_known_cloud_workspace(client, query, stored):
    app = client({"cloud_workspaces": [{"slug": "team", "name": "Team"}]})
    app.follow("norv-desktop://switch?" + query)
    if stored:
        app.wait_for_settings(lambda settings: settings.get("open_workspace") == stored,
                              f"open_workspace {stored!r} in desktop.json")
    app.barrier()
    assert app.settings().get("open_workspace") == stored
    # The switch itself goes to the real cloud, which does not answer here as a Norv
    # server: the place stays.
    assert app.settings()["server"] == app.service.url
    app.assert_alive_on_first_page()


@pytest.mark.parametrize("link", [
    "norv-desktop://record?meeting=m1", "norv-desktop://lend", "norv-desktop://lend-screen?bot=b",
    "norv-desktop://move?workspace=team", "norv-desktop://bring-in?cancel",
    "norv-desktop://update", "norv-desktop://chime?on=1",
    "norv-desktop://?to=this-computer", "norv-desktop:onboarded",
])
def test_links_whose_work_is_elsewhere_leave_client_and_page_as_they_were(client, link):
    app = client({"cloud_workspaces": [{"slug": "team", "name": "Team"}]})
    before = app.settings()
    app.follow(link)
    app.barrier()
    assert app.settings() == before
    app.assert_alive_on_first_page()


def test_action_link_from_a_frame_does_nothing_but_from_the_main_frame_works(client, service, browser):
    app = client()
    frame_url = service.url + "/?frame"
    app.main_script(
        "new Promise(done => { const f = document.createElement('iframe');"
        f" f.src = {json.dumps(frame_url)}; f.onload = () => done(true);"
        " document.body.appendChild(f); })")
    frame_load = service.wait_for_report("load", location=frame_url)
    assert frame_load["desktop"] is None  # the init script runs in the main frame only

    in_frame = lambda at: at == frame_url  # noqa: E731
    from_frame = "https://example.test/from-frame"
    service.run_script("window.__frameDocument = true; const a = document.createElement('a');"
                       " a.href = 'norv-desktop://open?url=" + urllib.parse.quote(from_frame, safe="") +
                       "'; document.body.appendChild(a); a.click(); true", where=in_frame)
    app.barrier()
    assert from_frame not in browser.urls()
    assert service.run_script("window.__frameDocument === true", where=in_frame) is True

    from_main = "https://example.test/from-main"
    app.follow("norv-desktop://open?url=" + urllib.parse.quote(from_main, safe=""))
    browser.wait_for_url(from_main)
    assert from_frame not in browser.urls()
    app.assert_alive_on_first_page()


def test_signin_link_hands_sign_in_to_the_browser_and_back(client, service, browser, windows):
    service.respond("/api/auth/desktop", status=302,
                    headers={"Location": "/?signed-in", "Set-Cookie": "session=s1; Path=/"})
    app = client()
    app.follow("norv-desktop://signin")
    opened = urllib.parse.urlsplit(browser.wait_for_url())
    query = urllib.parse.parse_qs(opened.query)
    assert (opened.scheme, opened.netloc, opened.path) == (
        "http", f"127.0.0.1:{service.port}", "/api/auth/google")
    assert sorted(query) == ["port", "state"]
    port, state = int(query["port"][0]), query["state"][0]
    assert len(state) == 32 and all(c in "0123456789abcdef" for c in state)

    # The test plays the browser coming back to the loopback listener.
    listener = f"http://127.0.0.1:{port}"

    def get(path):
        try:
            with urllib.request.urlopen(listener + path, timeout=10) as reply:
                return reply.status, reply.headers.get("Content-Type"), reply.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read().decode()

    assert get("/favicon.ico")[::2] == (404, "Not found")
    assert get(f"/signin?code=abc-_1&state={'0' * 32}")[::2] == (404, "Not found")
    if os.geteuid() == 0:
        # Another account has the port and the state (the browser's command line) and
        # sends a return with a code of its own: it hears nothing and signs nothing in.
        assert listener_get_as_nobody(port, f"/signin?code=ITS-CODE&state={state}") == "nothing"
    status, content_type, body = get(f"/signin?code=abc-_1&state={state}")
    assert (status, content_type) == (200, "text/html; charset=utf-8")
    assert "<title>Signed in to Norv</title>" in body and "You're signed in" in body

    # The main window signs its own web session in through the server.
    hand_back = service.wait_for_request("/api/auth/desktop")
    assert hand_back.query == {"code": "abc-_1"}
    landed = service.wait_for_report("load", location=service.url + "/?signed-in")
    assert landed["desktop"] == app.load["desktop"]
    assert service.requests("/")[-1].headers.get("cookie") == "session=s1"
    assert len([w for w in windows.find("Norv") if w.mapped]) == 1
    assert [r.query for r in service.requests("/api/auth/desktop")] == [{"code": "abc-_1"}]
    # The round is over, but the port stays the client's while the tab may come back.
    assert get(f"/signin?code=abc-_2&state={state}")[::2] == (404, "Not found")
    if os.geteuid() == 0:
        assert bind_as_nobody(port) == "EADDRINUSE"
    assert app.program.running()
    if os.geteuid() != 0:
        pytest.skip("another account's return and bind need root to run a process as nobody")


def test_a_return_from_a_pop_up_of_the_main_window_is_never_taken(client, service, browser,
                                                                   windows):
    """A page in the main window knows the port and state (the browser's command line shows
    them) and opens the return itself in a sized pop-up, at several names of this computer:
    the client's own web views are never taken for the user's browser, whose return still
    signs in."""
    service.respond("/api/auth/desktop", status=302,
                    headers={"Location": "/?signed-in", "Set-Cookie": "session=s3; Path=/"})
    app = client()
    main = lambda at: at == app.main_location  # noqa: E731
    app.follow("norv-desktop://signin")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(browser.wait_for_url()).query)
    port, state = int(query["port"][0]), query["state"][0]
    hosts = ["127.0.0.1", "[::ffff:0.0.0.0]", "[::ffff:127.0.0.1]", "localhost"]
    named = hosts_file_name_of_this_computer()  # a name /etc/hosts gives this computer
    if named:
        hosts.append(named[0])
    for host in hosts:
        forged = f"http://{host}:{port}/signin?code=FORGED&state={state}"
        service.run_script(f"window.open({json.dumps(forged)}, '_blank', 'width=500,height=600');"
                           " true", where=main)
        # For the pop-up's load, before the next one replaces it; had one been taken, the
        # round would be over.
        time.sleep(0.5)
    assert service.requests("/api/auth/desktop") == []
    status, body = listener_get(port, f"/signin?code=USERS&state={state}")
    assert status == 200 and "You're signed in" in body
    service.wait_for_report("load", location=service.url + "/?signed-in")
    assert [r.query for r in service.requests("/api/auth/desktop")] == [{"code": "USERS"}]


def test_an_older_sign_in_keeps_its_port_and_its_return_is_dropped(client, service, browser):
    """The first attempt's port is in its browser's command line, which every account can
    read: it stays the client's while that tab may still come back, and what comes back
    there is dropped once a newer attempt started."""
    service.respond("/api/auth/desktop", status=302,
                    headers={"Location": "/?signed-in", "Set-Cookie": "session=s2; Path=/"})
    app = client()

    def attempt(index):
        url = wait_until(lambda: (browser.urls()[index:] or [None])[0], 10,
                         f"sign-in {index + 1} in the browser")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
        return int(query["port"][0]), query["state"][0]

    app.follow("norv-desktop://signin")
    first_port, first_state = attempt(0)
    app.follow("norv-desktop://signin")
    second_port, second_state = attempt(1)
    assert first_port != second_port and first_state != second_state
    time.sleep(0.5)  # far more than an older listener once took to give its port up

    if os.geteuid() == 0:
        assert bind_as_nobody(first_port) == "EADDRINUSE"
    assert listener_get(first_port, "/favicon.ico") == (404, "Not found")
    # The first tab comes back: answered as anything else and not handed back; the port
    # stays the client's until its deadline all the same.
    assert listener_get(first_port, f"/signin?code=old-1&state={first_state}") == (404, "Not found")
    assert listener_get(first_port, "/favicon.ico") == (404, "Not found")
    if os.geteuid() == 0:
        assert bind_as_nobody(first_port) == "EADDRINUSE"

    status, body = listener_get(second_port, f"/signin?code=new-2&state={second_state}")
    assert status == 200 and "You're signed in" in body
    service.wait_for_report("load", location=service.url + "/?signed-in")
    # The first listener's hand-back, had there been one, was posted before this one.
    assert [r.query for r in service.requests("/api/auth/desktop")] == [{"code": "new-2"}]
    if os.geteuid() != 0:
        pytest.skip("the other account's bind needs root to run a process as nobody")


# ---- pop-ups ----

def opened(service, url, script_where, features=None):
    """window.open from a page; returns whether the page got a window object back."""
    args = [json.dumps(url), "'_blank'"] + ([json.dumps(features)] if features else [])
    return service.run_script(f"window.open({', '.join(args)}) !== null", where=script_where)


def test_sized_web_pop_up_is_the_sign_in_window_until_it_returns(client, service, windows,
                                                                  browser):
    app = client()
    main = lambda at: at == app.main_location  # noqa: E731

    # Without a size the address goes to the browser, no window opens and the page is
    # told so (null).
    assert opened(service, "https://example.test/unsized", main) is False
    browser.wait_for_url("https://example.test/unsized")
    assert windows.find("Sign in") == []

    # With a size: the sign-in pop-up, at that size, also for an https address.
    https_url = f"https://127.0.0.1:{free_port()}/signin"
    assert opened(service, https_url, main, "width=500,height=600")
    first = windows.wait_for("Sign in")
    assert first.size == (500, 600)

    # A newer sized request replaces it; the page there has its opener.
    away = other_origin(service, "/?provider")
    assert opened(service, away, main, "width=520,height=640")
    provider = service.wait_for_report("load", location=away)
    assert provider["hasOpener"] and provider["desktop"] is None
    wait_until(lambda: [w.size for w in windows.find("Sign in")] == [(520, 640)], 10,
               "one sign-in pop-up of the newer size")
    time.sleep(2)  # on another origin it stays
    assert [w.size for w in windows.find("Sign in")] == [(520, 640)]

    # Back on the main origin it closes itself 1.5 s after the page has loaded.
    back = service.url + "/?back"
    service.navigate(back, where=lambda at: at == away)
    service.wait_for_report("load", location=back)
    returned = time.monotonic()
    assert windows.find("Sign in"), "closed at once instead of after a while"
    windows.wait_gone("Sign in", timeout=10)
    assert time.monotonic() - returned > 1.0
    assert windows.find("Sign in") == []
    assert browser.urls() == ["https://example.test/unsized"]
    app.assert_alive_on_first_page()


def test_blank_pop_up_is_the_one_recording_window(client, service, windows):
    app = client()
    main = lambda at: at == app.main_location  # noqa: E731
    assert app.main_script("(window.__recording = window.open('about:blank', '_blank',"
                           " 'width=300,height=200')) !== null") is True
    window = windows.wait_for("Recording")
    assert window.size == (300, 200)
    # The page reaches into its pop-up; the main window's global is not there.
    assert app.main_script("window.__recording.document.title = 'x';"
                           " '__NORV_DESKTOP__' in window.__recording") is False
    state = windows.property(window.id, "_NET_WM_STATE")
    for flag in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"):
        assert flag in state

    # A second request while it is open is refused and nothing else opens.
    assert opened(service, "about:blank", main) is False
    assert len(windows.find("Recording")) == 1
    app.assert_alive_on_first_page()


# ---- links in the page ----

LINKS_PAGE = """
document.body.insertAdjacentHTML('beforeend',
  '<a id="blank" target="_blank" style="display:block;font-size:40px;padding:20px"></a>' +
  '<a id="plain" style="display:block;font-size:40px;padding:20px">somewhere else</a>');
window.__clicks = [];
document.addEventListener('click', e => window.__clicks.push(e.target.id), true);
true
"""


def click_link(app, link_id):
    """A real left click (xdotool) in the middle of the link with this id."""
    x, y = app.main_script(
        f"(r => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)])"
        f"(document.getElementById('{link_id}').getBoundingClientRect())")
    window = app.windows.wait_for("Norv")
    subprocess.run(["xdotool", "mousemove", "--sync", str(window.x + x), str(window.y + y),
                    "click", "1"], env={"DISPLAY": app.desktop.display, "PATH": "/usr/bin:/bin"},
                   check=True, timeout=10)


def test_link_clicks_in_the_page(client, service, browser, windows):
    app = client()
    app.main_script(LINKS_PAGE)
    same_origin = service.url + "/?new-tab"
    elsewhere = other_origin(service, "/elsewhere")
    app.main_script(f"blank.href = {json.dumps(same_origin)}; blank.textContent = 'new tab';"
                    f" plain.href = {json.dumps(elsewhere)}; true")

    # A left click on a _blank link to a web address is taken over: nothing opens.
    click_link(app, "blank")
    wait_until(lambda: app.main_script("window.__clicks.join()") == "blank", 10, "the click")
    # An ordinary click on a link to another origin goes to the browser.
    click_link(app, "plain")
    browser.wait_for_url(elsewhere)
    assert app.main_script("window.__clicks.join()") == "blank,plain"
    assert browser.urls() == [elsewhere]
    assert not any(r["location"] == same_origin for r in service.reports("load"))
    assert len([w for w in windows.find("Norv") if w.mapped]) == 1
    app.assert_alive_on_first_page()


def test_navigation_to_another_origin_goes_to_the_browser(client, service, browser):
    app = client()
    elsewhere = other_origin(service, "/elsewhere?x=1")
    app.follow(elsewhere)
    browser.wait_for_url(elsewhere)
    app.follow("https://example.test/page")
    browser.wait_for_url("https://example.test/page")
    app.follow("file:///etc/hostname")  # neither loads nor opens
    app.barrier()
    assert not [u for u in browser.urls() if u.startswith("file:")]
    assert not service.requests("/elsewhere")
    # Another page of the main origin loads in place.
    app.load_in_main(service.url + "/?second")
    assert app.program.running()


def test_background_action_links_leave_the_pages_requests_in_flight_alone(client, service):
    service.respond("/slow", json={"ok": True}, delay=2)
    app = client()
    app.main_script("window.__slow = fetch('/slow').then(r => r.json())"
                    ".then(() => 'done', e => 'failed: ' + e); true")
    service.wait_for_request("/slow")
    app.follow("norv-desktop://onboarded")
    app.wait_for_settings(lambda s: s.get("onboarded") is True, "onboarded to be saved")
    assert app.main_script("window.__slow") == "done"


@pytest.mark.xfail(strict=True, reason=(
    "a link that starts work waits until WebKit tells which frame asked, and by then "
    "WebKit has stopped the document's loads in flight"))
def test_working_action_links_leave_the_pages_requests_in_flight_alone(client, service, browser):
    service.respond("/slow", json={"ok": True}, delay=2)
    app = client()
    app.main_script("window.__slow = fetch('/slow').then(r => r.json())"
                    ".then(() => 'done', e => 'failed: ' + e); true")
    service.wait_for_request("/slow")
    app.follow("norv-desktop://open?url=https%3A%2F%2Fexample.org%2Fslow")
    browser.wait_for_url("https://example.org/slow")
    assert app.main_script("window.__slow") == "done"
