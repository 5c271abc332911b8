"""Start-up, the windows and the page bridge of the real client: the connect window of a
first start and its page policy, the server given in the environment, closing the main
window into the tray, a second launch, what local and remote pages may call, and how the
run ends."""
import base64
import hashlib
import json
import os
import signal
import time
from pathlib import Path

import pytest

from rig.inspector import PageError
from rig.waiting import wait_until

UI = Path(__file__).resolve().parents[2] / "ui"
CONNECT_PAGE = "norv://localhost/connect.html"
STILL_RUNNING = "Norv is still running"
STILL_RUNNING_BODY = ("So it can tell you when a bot needs you. "
                      "Open it again from its icon in the tray.")
SCREEN = (1920, 1080)
# Long enough for a message the client should not send to have reached the fake daemon.
QUIET = 1.0


def settings_file(desktop):
    return desktop.config_home / "com.quorimtal.norv" / "desktop.json"


def read_settings(desktop):
    return json.loads(settings_file(desktop).read_text())


def ui_script_hashes():
    return sorted("'sha256-" + base64.b64encode(hashlib.sha256(p.read_bytes()).digest()).decode()
                  + "'" for p in UI.glob("*.js"))


def directives(policy):
    """A policy text as {directive: [sources]}."""
    parts = (d.split() for d in policy.split(";") if d.strip())
    return {p[0]: p[1:] for p in parts}


def assert_fixed_size_and_not_minimisable(windows, window, size):
    # GTK tells the window manager a non-resizable window's size as both minimum and maximum.
    hints = windows.property(window.id, "WM_NORMAL_HINTS")
    width, height = size
    assert f"program specified minimum size: {width} by {height}" in hints
    assert f"program specified maximum size: {width} by {height}" in hints
    # Motif hints: flags 0x1 (functions given); functions 0x1b: all (0x1) except resizing
    # (0x2), minimising (0x8) and maximising (0x10). Moving and closing stay.
    motif = windows.property(window.id, "_MOTIF_WM_HINTS").split(" = ")[1].split(", ")
    assert motif[:2] == ["0x1", "0x1b"]


# The connect page checks what its own document sees under the policy: an inline script,
# a request to a server, and the bytes of the scripts it is allowed to load.
POLICY_PROBE = """(async () => {
  const violations = [];
  const twoSeen = new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => {
      violations.push({ directive: e.violatedDirective, policy: e.originalPolicy });
      if (violations.length === 2) resolve();
    });
  });
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineScriptRan = true;';
  document.body.append(inline);
  const fetched = await fetch(%(server)s).then(() => 'answered', () => 'refused');
  await twoSeen;
  const served = {};
  for (const name of ['connect.js', 'lend.js', 'pill.js']) {
    const bytes = await (await fetch(name)).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    served[name] = "'sha256-" + btoa(String.fromCharCode(...digest)) + "'";
  }
  return { violations, fetched, served, inlineRan: window.inlineScriptRan === true };
})()"""


def test_first_start_opens_the_connect_page_under_its_policy(inspector, norv, windows, service,
                                                              desktop):
    assert not settings_file(desktop).exists()
    norv(env=inspector.env)

    window = windows.wait_for("Welcome to Norv", timeout=30)
    assert window.size == (820, 640)
    assert (window.x, window.y) == ((SCREEN[0] - 820) // 2, (SCREEN[1] - 640) // 2)  # centred
    assert_fixed_size_and_not_minimisable(windows, window, (820, 640))
    # No main window without a server. (A window titled "Norv" that is never shown may
    # exist: the tray library's stand-by icon when no tray host answers.)
    assert not any(w.mapped for w in windows.find("Norv"))

    page = inspector.wait_for_page(CONNECT_PAGE)
    # The page's own script ran and reached get_server through the bridge: it draws the
    # plans once that answer is in.
    wait_until(lambda: page.evaluate("document.querySelectorAll('#plans .plan').length") == 3,
               10, "the connect page to draw its three plans")
    answer = page.call("window.norv.invoke('get_server', {})")
    assert answer == {"server": None, "suggested": answer["cloud"], "cloud": answer["cloud"],
                      "starting": False, "notice": None}
    assert answer["cloud"].startswith("https://")
    assert page.evaluate("document.getElementById('link-form').hidden") is True

    probe = page.call(POLICY_PROBE % {"server": json.dumps(service.url + "/health")})
    assert probe["inlineRan"] is False
    assert probe["fetched"] == "refused"
    assert service.requests("/health") == []
    assert sorted(v["directive"].split("-")[0] for v in probe["violations"]) == ["connect",
                                                                                "script"]
    policy = directives(probe["violations"][0]["policy"])
    # script-src carries the hash of every page script, as served and as in ui/.
    assert policy["script-src"] == ["'self'"] + ui_script_hashes()
    assert sorted(probe["served"].values()) == ui_script_hashes()
    assert policy["default-src"] == ["'self'"]
    assert policy["style-src"] == ["'self'", "'unsafe-inline'"]
    assert policy["img-src"] == ["'self'", "data:"]
    assert policy["connect-src"][:2] == ["'self'", "ipc:"]
    assert not any(s.startswith(("http://127.", "https://app")) for s in policy["connect-src"])


@pytest.mark.parametrize("command", ["shell:window.create", "shell:window.setSize",
                                     "shell:opener.open"])
def test_a_local_page_is_refused_shell_commands_outside_its_grant(inspector, norv, windows,
                                                                  command):
    norv(env=inspector.env)
    page = inspector.wait_for_page(CONNECT_PAGE, timeout=30)
    # Event subscription is granted to the connect window...
    assert page.call("window.norv.listen('pill', () => {}).then((stop) => typeof stop)") \
        == "function"
    # ...creating windows, changing them and the URL opener are not.
    with pytest.raises(PageError, match=command.replace(".", r"\.")) as refused:
        page.call(f"window.norv.invoke({json.dumps(command)}, {{ label: 'x' }})")
    assert "not allowed" in str(refused.value)
    # The client's own names are exact: another case is an unknown command.
    with pytest.raises(PageError, match="Get_Server"):
        page.call("window.norv.invoke('Get_Server', {})")
    assert len(windows.find("Welcome to Norv")) == 1


def test_a_local_page_window_stays_on_its_page_when_asked_to_go_elsewhere(inspector, norv,
                                                                        windows, service):
    norv(env=inspector.env)
    page = inspector.wait_for_page(CONNECT_PAGE, timeout=30)
    page.evaluate("window.__firstDocument = true")
    # A script in the page (one that got in, say) sends the window to a web server; the
    # window's page policy refuses it, so the bridge never serves another origin.
    escape = service.url + "/escape"
    page.evaluate(f"location = {json.dumps(escape)}; true")
    with pytest.raises(TimeoutError):
        service.wait_for_request("/escape", timeout=3)
    assert page.evaluate("[location.href, window.__firstDocument === true]") == [CONNECT_PAGE,
                                                                                 True]
    assert len(windows.find("Welcome to Norv")) == 1


def test_server_from_the_environment_is_saved_and_its_web_app_gets_no_bridge(
        inspector, norv, windows, service, tray, desktop):
    norv(env={**inspector.env, "NORV_SERVER": f"  {service.url}/some/path?x=1  "})

    main = windows.wait_for("Norv", timeout=30)
    assert main.size == (1280, 820)
    load = service.wait_for_report("load", timeout=30)
    assert load["location"] == service.url + "/"
    assert read_settings(desktop)["server"] == service.url  # trimmed, origin only
    assert windows.find("Welcome to Norv") == []

    # The web app reaches no command: no page API and no message handler to post to.
    seen = service.run_script(
        "[typeof window.norv, typeof window.webkit?.messageHandlers?.norv, "
        " typeof window.__norvDeliver]")
    assert seen == ["undefined", "undefined", "undefined"]

    # The connect window opened from the tray sees the saved server through get_server.
    tray.wait_for_item(timeout=20).click("Server and sign-in\u2026")
    page = inspector.wait_for_page(CONNECT_PAGE)
    answer = page.call("window.norv.invoke('get_server', {})")
    assert answer["server"] == service.url
    assert answer["suggested"] == answer["cloud"] != service.url
    assert page.evaluate("document.getElementById('server').value") == service.url


def test_closing_the_main_window_keeps_norv_in_the_tray_and_tells_once(norv, windows, service,
                                                                       notifications, desktop):
    program = norv(env={"NORV_SERVER": service.url})
    main = windows.wait_for("Norv", timeout=30)
    service.wait_for_report("load", timeout=30)

    windows.request_close(main.id)
    windows.wait_hidden(main.id)  # hidden, not destroyed
    note = notifications.wait_for(STILL_RUNNING)
    assert (note.body, note.app_name) == (STILL_RUNNING_BODY, "Norv")
    assert read_settings(desktop)["told_tray"] is True
    assert read_settings(desktop)["server"] == service.url

    # A second launch hands over to the running one, which shows the same window again.
    assert norv().wait_exit(timeout=20) == 0
    assert windows.wait_for("Norv").id == main.id
    assert program.running()
    assert len(service.reports("load")) == 1  # shown, not reloaded

    windows.request_close(main.id)
    windows.wait_hidden(main.id)
    time.sleep(QUIET)
    assert [n.summary for n in notifications.records] == [STILL_RUNNING]
    assert program.running()


def test_settings_that_cannot_be_saved_still_use_the_server_for_this_run(norv, windows,
                                                                          service, desktop):
    settings_file(desktop).parent.parent.mkdir(parents=True, exist_ok=True)
    settings_file(desktop).parent.write_text("in the way")  # the settings folder is a file
    norv(env={"NORV_SERVER": service.url})
    assert windows.wait_for("Norv", timeout=30).size == (1280, 820)
    assert service.wait_for_report("load", timeout=30)["location"] == service.url + "/"


def test_closing_the_only_window_leaves_norv_running_until_sigterm(norv, windows, desktop):
    # An address that is no web server address is ignored without a word.
    program = norv(env={"NORV_SERVER": "ftp://files.example.test"})
    connect = windows.wait_for("Welcome to Norv", timeout=30)
    assert not settings_file(desktop).exists()
    assert program.logs() == []

    windows.request_close(connect.id)
    windows.wait_gone("Welcome to Norv")
    assert windows.find("Welcome to Norv") == []  # closed for good, not hidden
    time.sleep(QUIET)
    assert program.running()

    # Still answering: a second launch opens the connect window anew.
    assert norv().wait_exit(timeout=20) == 0
    assert windows.wait_for("Welcome to Norv").id != connect.id

    os.kill(program.proc.pid, signal.SIGTERM)
    assert program.wait_exit(timeout=15) == 0
