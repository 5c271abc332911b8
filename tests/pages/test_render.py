"""Each page renders at its window size in light and dark without script errors or policy
violations, asking only for its own files; screenshots go outside the repository."""

import os
import re
from pathlib import Path

import cairo
import pytest

from harness import UI_DIR
from statuses import BOTS, status

SHOTS = Path(os.environ.get("NORV_PAGE_SHOTS", "/tmp/norv-page-shots"))

LEND_SHOWN = status(
    folders=[
        {"canChange": False, "path": "/home/ada/projects/site"},
        {"canChange": True, "path": "/home/ada/Documents/clients/2024/northwind/quarterly-reports/drafts"},
    ],
    summary="Lending 2 folders and the screen",
    screen={"on": True, "shown": {"state": "acting", "bot": "Ivy"}, "permissions": {"tools": False, "x11": True}},
)

CASES = {
    "connect": dict(page="connect.html", label="connect",
                    answers={"get_server": {"ok": {"server": None, "suggested": "https://app.norv.dev",
                                                   "cloud": "https://app.norv.dev"}}}),
    "connect-server": dict(page="connect.html", label="connect",
                           answers={"get_server": {"ok": {"server": "https://norv.example.org",
                                                          "suggested": "https://app.norv.dev",
                                                          "cloud": "https://app.norv.dev"}}}),
    "connect-plans": dict(page="connect.html", label="connect", then="document.getElementById('cloud').click()",
                          answers={"get_server": {"ok": {"server": "https://app.norv.dev",
                                                         "suggested": "https://app.norv.dev",
                                                         "cloud": "https://app.norv.dev"}}}),
    "connect-setting-up": dict(page="connect.html", label="connect",
                               then="document.getElementById('this-computer').click()",
                               answers={"get_server": {"ok": {"server": None, "suggested": "https://app.norv.dev",
                                                              "cloud": "https://app.norv.dev"}},
                                        "use_this_computer": {"hold": True}}),
    "connect-error": dict(page="connect.html", label="connect",
                          then="document.getElementById('this-computer').click()",
                          answers={"get_server": {"ok": {"server": None, "suggested": "https://app.norv.dev",
                                                         "cloud": "https://app.norv.dev"}},
                                   "use_this_computer": {"err": "Norv couldn't start on this computer: "
                                                                "Bun isn't installed."}}),
    "lend-error": dict(page="lend.html", label="lend", then="document.getElementById('pair-go').click()",
                       answers={"agent_status": {"ok": status(paired=False, folders=[], summary="Not lent")},
                                "agent_pair": {"err": "Sign in to Norv first."}}),
    "lend-bots-failing": dict(page="lend.html", label="lend",
                              answers={"agent_status": {"ok": status(folders=[], log=[], running=False,
                                                                     connected=False,
                                                                     summary="Paired, nothing lent")},
                                       "screen_bots": {"err": "Nothing answered at https://app.norv.dev."}}),
    "lend-unpaired": dict(page="lend.html", label="lend",
                          answers={"agent_status": {"ok": status(paired=False, folders=[], log=[],
                                                                 summary="Not lent")}}),
    "lend-paired": dict(page="lend.html", label="lend",
                        answers={"agent_status": {"ok": LEND_SHOWN}, "screen_bots": {"ok": BOTS}}),
    "call-pill": dict(page="pill.html", label="call-pill", transparent=True,
                      answers={"call_pill": {"ok": {"paused": False, "text": "Recording your call · 12:04"}}}),
    "screen-pill-paused": dict(page="pill.html", label="screen-pill", transparent=True,
                               answers={"screen_pill": {"ok": {"paused": True,
                                                               "text": "Ivy paused: you're using your computer"}}}),
}


def backdrop(surface, path, dark):
    """The pill's window is transparent: show it over a plain desktop colour."""
    out = cairo.ImageSurface(cairo.FORMAT_ARGB32, surface.get_width(), surface.get_height())
    cr = cairo.Context(out)
    cr.set_source_rgb(*((0.16, 0.17, 0.2) if dark else (0.86, 0.88, 0.9)))
    cr.paint()
    cr.set_source_surface(surface, 0, 0)
    cr.paint()
    out.write_to_png(str(path))


@pytest.mark.parametrize("dark", [False, True], ids=["light", "dark"])
@pytest.mark.parametrize("name", list(CASES))
def test_page_renders_cleanly(harness, open_page, name, dark):
    case = dict(CASES[name])
    page_file = case.pop("page")
    then = case.pop("then", None)
    harness.set_theme(dark=dark)
    page = open_page(page_file, **case)
    assert page.eval("matchMedia('(prefers-color-scheme: dark)').matches") is dark
    # Everything the page asked for at load has answered and been drawn.
    page.wait("__test.calls.length > 0")
    page.settle()
    if then:
        page.run(then)
        page.settle()
    page.run("document.activeElement && document.activeElement.blur()")
    SHOTS.mkdir(parents=True, exist_ok=True)
    shot = SHOTS / f"{name}-{'dark' if dark else 'light'}.png"
    if case.get("transparent"):
        backdrop(page.snapshot(None, transparent=True), shot, dark)
    else:
        page.snapshot(shot)
        # The whole page too, when it is taller than its window.
        if page.eval("document.documentElement.scrollHeight > innerHeight"):
            page.snapshot(shot.with_name(shot.stem + "-whole.png"), whole=True)
    assert shot.stat().st_size > 0


def test_html_has_no_inline_script_or_style():
    for html in UI_DIR.glob("*.html"):
        text = html.read_text()
        assert "<style" not in text, html.name
        assert not re.search(r"\sstyle\s*=", text), html.name
        assert not re.search(r"\son[a-z]+\s*=", text), html.name
        for tag in re.findall(r"<script\b[^>]*>", text):
            assert "src=" in tag, f"{html.name}: {tag}"
        # Only the page's own files, by relative name.
        for ref in re.findall(r'(?:src|href)="([^"]+)"', text):
            assert (UI_DIR / ref).is_file(), f"{html.name}: {ref}"


def test_policy_refuses_inline_script_and_direct_requests(open_page):
    """The served policy really binds the pages: what they must never do is refused and seen."""
    page = open_page("connect.html", label="connect", api=False)
    page.run("const s = document.createElement('script'); s.textContent = 'window.__ran = true';"
             " document.head.append(s)")
    fetched = page.eval("fetch('http://127.0.0.1:9/api/state').then(() => 'fetched', () => 'refused')")
    assert fetched == "refused"
    assert page.eval("window.__ran === true") is False
    violations = page.eval("__test.violations")
    assert any(v.startswith("script-src") for v in violations), violations
    assert any(v.startswith("connect-src") for v in violations), violations
    page.run("__test.violations.length = 0")
