"""A fake notification daemon (org.freedesktop.Notifications) that records every call."""
import threading
from dataclasses import dataclass, field

from gi.repository import GLib

from .waiting import wait_until

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = f"""<node><interface name="{NAME}">
  <method name="Notify">
    <arg direction="in" type="s" name="app_name"/>
    <arg direction="in" type="u" name="replaces_id"/>
    <arg direction="in" type="s" name="app_icon"/>
    <arg direction="in" type="s" name="summary"/>
    <arg direction="in" type="s" name="body"/>
    <arg direction="in" type="as" name="actions"/>
    <arg direction="in" type="a{{sv}}" name="hints"/>
    <arg direction="in" type="i" name="expire_timeout"/>
    <arg direction="out" type="u" name="id"/>
  </method>
  <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
  <method name="GetCapabilities"><arg direction="out" type="as" name="capabilities"/></method>
  <method name="GetServerInformation">
    <arg direction="out" type="s" name="name"/>
    <arg direction="out" type="s" name="vendor"/>
    <arg direction="out" type="s" name="version"/>
    <arg direction="out" type="s" name="protocol_version"/>
  </method>
  <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
  <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
</interface></node>"""


@dataclass
class Notification:
    id: int
    app_name: str
    summary: str
    body: str
    app_icon: str = ""
    replaces_id: int = 0
    actions: list = field(default_factory=list)
    hints: dict = field(default_factory=dict)
    expire_timeout: int = -1
    sender: str = ""


class FakeNotificationDaemon:
    """Owns org.freedesktop.Notifications on the test bus. `records` lists every Notify."""

    capabilities = ["body", "actions"]

    def __init__(self, bus):
        self._bus = bus
        self._lock = threading.Lock()
        self._records = []
        self.closed = []  # ids passed to CloseNotification
        bus.export(PATH, INTERFACE, self._on_call)
        bus.own_name(NAME)

    def _on_call(self, sender, method, args):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, expire = args
            with self._lock:
                new_id = replaces_id or len(self._records) + 1
                self._records.append(Notification(
                    new_id, app_name, summary, body, app_icon, replaces_id, list(actions),
                    dict(hints), expire, sender))
            return GLib.Variant("(u)", (new_id,))
        if method == "CloseNotification":
            with self._lock:
                self.closed.append(args[0])
            self._bus.emit(PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
            return None
        if method == "GetCapabilities":
            return GLib.Variant("(as)", (self.capabilities,))
        if method == "GetServerInformation":
            return GLib.Variant("(ssss)", ("norv-e2e", "norv tests", "1.0", "1.2"))
        raise ValueError(f"unknown method {method}")

    @property
    def records(self):
        """Every Notify call so far, oldest first."""
        with self._lock:
            return list(self._records)

    def wait_for(self, summary=None, timeout=10.0, **fields):
        """Waits for a notification whose summary (and any other given field) matches;
        returns it."""
        wanted = dict(fields, **({"summary": summary} if summary is not None else {}))

        def find():
            return next((n for n in self.records
                         if all(getattr(n, k) == v for k, v in wanted.items())), None)
        try:
            return wait_until(find, timeout, f"a notification with {wanted}")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; seen: {self.records}") from None
