"""The shared style: every token in light and dark, the hidden rule, reduced motion and
the disabled look."""

import pytest

from statuses import status

TOKENS = {
    "--bg": ("#ffffff", "#1e1e1e"),
    "--side": ("#f7f7f7", "#171717"),
    "--fill": ("#f2f2f2", "#2a2a2a"),
    "--fill2": ("#e9e9e9", "#333333"),
    "--line": ("#ececec", "#2b2b2b"),
    "--line2": ("#dedede", "#3a3a3a"),
    "--ink": ("#1a1a1a", "#dcdcdc"),
    "--ink2": ("#555555", "#a2a2a2"),
    "--ink3": ("#6b6b6b", "#8f8f8f"),
    "--ink4": ("#9a9a9a", "#646464"),
    "--ok": ("#1a7a4d", "#5dbb8f"),
    "--run": ("#2f64cf", "#8aa9ec"),
    "--ask": ("#9c5d00", "#d9a85a"),
    "--err": ("#c93b32", "#e07a72"),
    "--btn": ("#1a1a1a", "#dcdcdc"),
    "--btn-ink": ("#ffffff", "#1e1e1e"),
    "--rb": ("11px", "11px"),
    "--rc": ("14px", "14px"),
    "--rk": ("18px", "18px"),
}

TOKEN_VALUES = (
    "Object.fromEntries(%s.map((t) => [t, getComputedStyle(document.documentElement).getPropertyValue(t).trim()]))"
)


@pytest.mark.parametrize("page_file", ["connect.html", "lend.html", "pill.html"])
@pytest.mark.parametrize("dark", [False, True], ids=["light", "dark"])
def test_every_token_takes_its_scheme_value(harness, open_page, page_file, dark):
    harness.set_theme(dark=dark)
    label = {"connect.html": "connect", "lend.html": "lend", "pill.html": "call-pill"}[page_file]
    page = open_page(page_file, label=label, api=False)
    values = page.eval(TOKEN_VALUES % list(TOKENS))
    assert values == {token: pair[1 if dark else 0] for token, pair in TOKENS.items()}
    assert page.eval("getComputedStyle(document.documentElement).colorScheme") == "light dark"


def test_pill_stays_dark_in_the_light_scheme(harness, open_page):
    harness.set_theme(dark=False)
    page = open_page("pill.html", label="call-pill", api=False, transparent=True)
    look = page.eval(
        "(() => { const s = getComputedStyle(document.getElementById('pill'));"
        " return [s.backgroundColor, s.color]; })()"
    )
    assert look == ["rgba(24, 24, 24, 0.94)", "rgb(242, 242, 242)"]


def test_hidden_attribute_wins_over_a_class_display(open_page):
    page = open_page("lend.html", label="lend", api=False)
    page.run("const el = document.createElement('div'); el.id = 'probe'; el.className = 'row card';"
             " el.hidden = true; document.body.append(el)")
    assert page.eval("getComputedStyle(document.getElementById('probe')).display") == "none"
    assert page.eval("getComputedStyle(document.getElementById('lent')).display") == "none"


def test_disabled_button_shows_at_half_opacity(open_page):
    page = open_page("lend.html", label="lend", answers={"agent_status": {"ok": status()},
                                                         "screen_bots": {"ok": []}})
    page.wait("!document.getElementById('lent').hidden")
    page.run("document.getElementById('add-read').disabled = true")
    assert page.eval("getComputedStyle(document.getElementById('add-read')).opacity") == "0.5"
    assert page.eval("getComputedStyle(document.getElementById('add-change')).opacity") == "1"


@pytest.mark.parametrize("reduced", [False, True], ids=["motion", "reduced-motion"])
def test_transitions_stop_when_reduced_motion_is_asked_for(harness, open_page, reduced):
    harness.set_theme(reduced_motion=reduced)
    page = open_page("lend.html", label="lend", api=False)
    durations = page.eval(
        "[getComputedStyle(document.getElementById('add-read')).transitionDuration,"
        " getComputedStyle(document.getElementById('screen-on')).transitionDuration,"
        " getComputedStyle(document.getElementById('screen-on'), '::before').transitionDuration]"
    )
    assert durations == (["0s"] * 3 if reduced else ["0.12s"] * 3)


def test_face_image_loads_on_connect_and_lend(open_page):
    for page_file, selector in [("connect.html", ".mark"), ("lend.html", ".face")]:
        page = open_page(page_file, label=page_file.split(".")[0], api=False)
        page.wait(f"document.querySelector('{selector}').complete")
        assert page.eval(f"document.querySelector('{selector}').naturalWidth") > 0
