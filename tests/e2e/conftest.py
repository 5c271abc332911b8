"""Fixtures of the end-to-end rig. Each test gets its own desktop (folders, Xvfb, session
bus); the fakes it asks for are running before its programs start, and everything it
started is ended when it finishes. See README.md beside this file."""
import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tests" / "fixtures"))  # the shared fakes

from fake_service import FakeService  # noqa: E402
from private_desktop import Desktop  # noqa: E402

from rig.browser import FakeBrowser  # noqa: E402
from rig.bus import BusThread
from rig.inspector import Inspector
from rig.notifications import FakeNotificationDaemon
from rig.program import Program
from rig.tray import FakeTrayHost
from rig.windows import Windows

PYTHON = "/usr/bin/python3"  # Debian's, which has gi, dbus and aiohttp
STANDIN = HERE / "standin" / "standin.py"
# The client runs with GTK's criticals fatal, so one fails the test that caused it.
CLIENT_ENV = {"G_DEBUG": "fatal-criticals"}


def pytest_configure(config):
    # A hang must fail the test, not block CI.
    if not config.pluginmanager.hasplugin("timeout"):
        raise pytest.UsageError("pytest-timeout is missing: run tools/setup.sh")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Lets fixtures see at teardown whether the test failed.
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"rep_{report.when}", report)


def _failed(request):
    return any(getattr(getattr(request.node, f"rep_{when}", None), "failed", False)
               for when in ("setup", "call"))


@pytest.fixture
def desktop(tmp_path):
    """The test's private desktop: .home, .config_home, .data_home, .cache_home,
    .runtime_dir, .display, .bus_address, .env (environment for programs), .screenshot()."""
    d = Desktop(tmp_path)
    try:
        yield d.start()
    finally:
        d.stop()


@pytest.fixture
def windows(desktop):
    """X11 windows of the test display: find(title), wait_for(title, mapped=True),
    wait_gone(title), property(id, name)."""
    return Windows(desktop.display)


@pytest.fixture
def bus(desktop):
    """The test's own connection to the private session bus (serves the fakes)."""
    connection = BusThread(desktop.bus_address)
    yield connection
    connection.close()


@pytest.fixture
def notifications(bus):
    """Fake org.freedesktop.Notifications: .records, wait_for(summary, **fields)."""
    return FakeNotificationDaemon(bus)


@pytest.fixture
def tray(bus):
    """Fake org.kde.StatusNotifierWatcher: .registered, items(), wait_for_item()."""
    return FakeTrayHost(bus)


@pytest.fixture
def service():
    """Fake service on 127.0.0.1: .url, respond(), requests(), the web app's reports and
    actions, the WebSocket at /ws."""
    fake = FakeService()
    yield fake
    fake.close()


@pytest.fixture
def browser(desktop):
    """Fake default browser for http/https: urls(), wait_for_url(url)."""
    return FakeBrowser(desktop)


@pytest.fixture
def inspector():
    """WebKit's remote inspector for one program started with `env=inspector.env`:
    wait_for_page(url) -> Page with evaluate(js) and call(js_promise)."""
    client = Inspector()
    yield client
    client.close()


@pytest.fixture
def launch(desktop, bus, request):
    """launch(argv, env=None, cwd=None) -> Program, started on the test's desktop (extra env
    on top of desktop.env; working folder HOME). Every program is ended at teardown, before
    the fakes go away; on a failure the screen and the tail of each program's stderr are
    kept for the report."""
    programs = []

    def start(argv, env=None, cwd=None):
        full_env = desktop.env
        full_env.update(env or {})
        log = desktop.root / f"{len(programs) + 1}-{Path(argv[0]).name}.log"
        program = Program(argv, full_env, log, cwd or desktop.home)
        programs.append(program)
        return program
    yield start

    if _failed(request) and programs:
        try:
            print(f"screenshot: {desktop.screenshot(desktop.root / 'failure.png')}")
        except Exception as e:  # a broken display must not hide the test's own failure
            print(f"no screenshot: {e}")
    for program in programs:
        left = program.stop()
        if left:
            print(f"--- ended what {program.argv[0]} left running: {', '.join(left)}")
        if _failed(request):
            print(f"--- stderr of {' '.join(program.argv)} (exit {program.proc.returncode})")
            print("\n".join(program.lines[-60:]))


@pytest.fixture
def norv_binary():
    """The path of the client binary (NORV_BINARY, else build/norv); skips when unbuilt."""
    binary = Path(os.environ.get("NORV_BINARY", REPO / "build" / "norv"))
    if not binary.is_file():
        if "NORV_BINARY" in os.environ:
            pytest.fail(f"NORV_BINARY {binary} does not exist")
        pytest.skip(f"{binary} is not built")
    return binary


@pytest.fixture
def norv(launch, norv_binary):
    """norv(*args, env=None) -> Program: the client binary (NORV_BINARY, else build/norv)."""
    def start(*args, env=None):
        return launch([norv_binary, *args], {**CLIENT_ENV, **(env or {})})
    return start


@pytest.fixture
def norv_test_cloud(launch):
    """norv_test_cloud(*args, env=None) -> Program: the tests' own build of the client, whose
    built-in cloud is TEST_CLOUD_URL (NORV_TEST_BINARY, else build/norv-test-cloud)."""
    binary = Path(os.environ.get("NORV_TEST_BINARY", REPO / "build" / "norv-test-cloud"))
    if not binary.is_file():
        if "NORV_TEST_BINARY" in os.environ:
            pytest.fail(f"NORV_TEST_BINARY {binary} does not exist")
        pytest.skip(f"{binary} is not built")

    def start(*args, env=None):
        return launch([binary, *args], {**CLIENT_ENV, **(env or {})})
    return start


# The cloud address built into norv-test-cloud (CMake's NORV_TEST_CLOUD_URL).
TEST_CLOUD_URL = os.environ.get("NORV_TEST_CLOUD_URL", "http://127.0.0.1:47391")


@pytest.fixture
def standin(launch):
    """standin(*args, env=None) -> Program: the small GTK stand-in (see standin/standin.py)."""
    def start(*args, env=None):
        return launch([PYTHON, STANDIN, *args], env)
    return start
