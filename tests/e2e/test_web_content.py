"""Where the web content's reach ends: frames and pop-ups of the main window, the main
window's global, new-window requests, and a start without a display."""
import json
import os
import subprocess
import time
import urllib.parse

from fake_service import WEBAPP_HTML
from rig.waiting import wait_until
from test_main_window import Client, client, click_link, other_origin  # noqa: F401

FRAME = "(url => new Promise(done => { const f = document.createElement('iframe');" \
        " f.src = url; f.onload = () => done(true); document.body.appendChild(f); }))"


def link_to(target):
    return "norv-desktop://open?url=" + urllib.parse.quote(target, safe="")


def test_a_frame_cannot_start_work_through_a_new_window(client, service, browser):
    app = client()
    frame_url = service.url + "/?frame"
    app.main_script(f"{FRAME}({json.dumps(frame_url)})")
    service.wait_for_report("load", location=frame_url)
    in_frame = lambda at: at == frame_url  # noqa: E731

    by_link = "https://example.test/by-blank-link"
    by_form = "https://example.test/by-blank-form"
    service.run_script(
        "const a = document.createElement('a'); a.target = '_blank';"
        f" a.href = {json.dumps(link_to(by_link))}; document.body.appendChild(a); a.click();"
        " const f = document.createElement('form'); f.target = '_blank'; f.method = 'GET';"
        " f.action = 'norv-desktop://open'; const i = document.createElement('input');"
        f" i.name = 'url'; i.value = {json.dumps(by_form)}; f.appendChild(i);"
        " document.body.appendChild(f); f.submit();"
        " const s = document.createElement('a'); s.target = '_blank';"
        " s.href = 'norv-desktop://signin'; document.body.appendChild(s); s.click(); true",
        where=in_frame)
    # A sandboxed data: frame of the main page tries the same.
    by_sandbox = "https://example.test/by-sandboxed-frame"
    sandboxed = ("<a id=l target=_blank href='" + link_to(by_sandbox) + "'>x</a>"
                 "<script>document.getElementById('l').click()</script>")
    # Its script clicks the link while the frame loads, so the click is in once it loaded.
    app.main_script("new Promise(done => { const f = document.createElement('iframe');"
                    " f.sandbox = 'allow-scripts allow-popups'; f.onload = () => done(true);"
                    f" f.src = 'data:text/html,' + encodeURIComponent({json.dumps(sandboxed)});"
                    " document.body.appendChild(f); })")
    app.barrier()
    opened = browser.urls()
    for target in (by_link, by_form, by_sandbox):
        assert target not in opened
    assert not [u for u in opened if "/api/auth/google" in u]  # no sign-in listener started
    app.assert_alive_on_first_page()


def test_the_desktop_global_never_reaches_another_sites_pop_up(client, service, windows):
    service.respond("/coop", body=WEBAPP_HTML, content_type="text/html",
                    headers={"Cross-Origin-Opener-Policy": "same-origin"})
    app = client()
    main = lambda at: at == app.main_location  # noqa: E731
    for url, features in ((other_origin(service, "/?noopener"), "noopener,width=500,height=600"),
                          (other_origin(service, "/coop"), "width=520,height=640")):
        service.run_script(f"window.open({json.dumps(url)}, '_blank', {json.dumps(features)}); true",
                           where=main)
        load = service.wait_for_report("load", location=url, timeout=30)
        assert load["hasOpener"] is False
        assert load["desktop"] is None and load["hasDesktop"] is False
    app.assert_alive_on_first_page()


def test_two_quick_blank_requests_get_one_recording_window(client, windows):
    app = client()
    got = app.main_script("[window.open('about:blank', '_blank', 'width=300,height=200'),"
                          " window.open('about:blank', '_blank', 'width=300,height=200')]"
                          ".map(w => w !== null)")
    assert got == [True, False]
    windows.wait_for("Recording")
    time.sleep(1)
    assert len(windows.find("Recording")) == 1


def test_a_link_with_a_named_target_reaches_the_browser(client, service, browser):
    app = client()
    elsewhere = other_origin(service, "/docs-page")
    app.main_script(
        "document.body.insertAdjacentHTML('beforeend', '<a id=\"named\" target=\"docs\""
        " style=\"display:block;font-size:40px;padding:20px\">docs</a>');"
        f" named.href = {json.dumps(elsewhere)}; true")
    click_link(app, "named")
    browser.wait_for_url(elsewhere)
    app.assert_alive_on_first_page()


def test_without_a_display_norv_says_it_could_not_start(tmp_path, norv_binary):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "config"),
               XDG_RUNTIME_DIR=str(tmp_path), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    done = subprocess.run([norv_binary], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode != 0
    assert done.stderr.startswith("Norv couldn't start: "), done.stderr
