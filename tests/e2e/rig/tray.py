"""A fake tray host: org.kde.StatusNotifierWatcher on the test bus, plus readers for a
registered StatusNotifierItem and its com.canonical.dbusmenu menu (what
libayatana-appindicator exports)."""
import threading
from dataclasses import dataclass, field

from gi.repository import GLib

from .waiting import wait_until

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
WATCHER_XML = f"""<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg direction="in" type="s" name="service"/></method>
  <method name="RegisterStatusNotifierHost"><arg direction="in" type="s" name="service"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


@dataclass
class MenuItem:
    """One dbusmenu entry. toggle_state: 1 checked, 0 unchecked, -1 undecided."""
    id: int
    label: str = ""
    enabled: bool = True
    visible: bool = True
    type: str = "standard"  # or "separator"
    toggle_type: str = ""   # "", "checkmark" or "radio"
    toggle_state: int = -1
    children: list = field(default_factory=list)

    @classmethod
    def from_layout(cls, layout):
        item_id, props, children = layout
        return cls(item_id, props.get("label", ""), props.get("enabled", True),
                   props.get("visible", True), props.get("type", "standard"),
                   props.get("toggle-type", ""), props.get("toggle-state", -1),
                   [cls.from_layout(child) for child in children])


class TrayItem:
    """A registered StatusNotifierItem, read over the bus each time it is asked."""

    def __init__(self, bus, bus_name, path):
        self._bus = bus
        self.bus_name = bus_name
        self.path = path

    def properties(self):
        """Every org.kde.StatusNotifierItem property (Id, Title, Status, IconName,
        IconThemePath, ToolTip, Menu, ...)."""
        return self._bus.get_all_properties(self.bus_name, self.path, ITEM_INTERFACE)

    def __getitem__(self, name):
        return self.properties()[name]

    @property
    def menu_path(self):
        return self["Menu"]

    def menu(self):
        """The top-level menu entries (with their children), as the tray host would show them."""
        try:  # a host announces it is about to show the menu; the item may refresh it then
            self._bus.call(self.bus_name, self.menu_path, MENU_INTERFACE, "AboutToShow",
                           GLib.Variant("(i)", (0,)))
        except GLib.Error:
            pass
        _revision, layout = self._bus.call(
            self.bus_name, self.menu_path, MENU_INTERFACE, "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return MenuItem.from_layout(layout).children

    def entries(self):
        """The visible, non-separator entries by label, flattening submenus."""
        found = {}

        def walk(items):
            for item in items:
                if item.visible and item.type != "separator":
                    found[item.label] = item
                walk(item.children)
        walk(self.menu())
        return found

    def click(self, label_or_id):
        """Clicks an entry, given its label or its id, as a tray host does."""
        item_id = label_or_id if isinstance(label_or_id, int) else self.entries()[label_or_id].id
        self._bus.call(self.bus_name, self.menu_path, MENU_INTERFACE, "Event",
                       GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))


class FakeTrayHost:
    """Owns org.kde.StatusNotifierWatcher; remembers registered items until their owner
    leaves the bus."""

    def __init__(self, bus):
        self._bus = bus
        self._lock = threading.Lock()
        self._items = []  # "busname/path", as a real watcher lists them
        bus.export(WATCHER_PATH, WATCHER_XML, self._on_call, self._get_property)
        bus.subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                      self._on_owner_changed)
        bus.own_name(WATCHER)

    def _on_call(self, sender, method, args):
        if method == "RegisterStatusNotifierItem":
            service = args[0]
            # An item may pass its object path (then it is on the caller's connection) or a
            # bus name (then it sits at the standard path).
            entry = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            with self._lock:
                if entry not in self._items:
                    self._items.append(entry)
            self._bus.emit(WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                           GLib.Variant("(s)", (entry,)))
        elif method == "RegisterStatusNotifierHost":
            pass
        else:
            raise ValueError(f"unknown method {method}")
        return None

    def _get_property(self, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.registered)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        raise ValueError(name)

    def _on_owner_changed(self, args):
        name, _old, new = args
        if new:
            return
        with self._lock:
            gone = [e for e in self._items if e.split("/", 1)[0] == name]
            self._items = [e for e in self._items if e not in gone]
        for entry in gone:
            self._bus.emit(WATCHER_PATH, WATCHER, "StatusNotifierItemUnregistered",
                           GLib.Variant("(s)", (entry,)))

    @property
    def registered(self):
        """The registered items as "busname/path" texts."""
        with self._lock:
            return list(self._items)

    def items(self):
        return [TrayItem(self._bus, *self._split(e)) for e in self.registered]

    @staticmethod
    def _split(entry):
        name, path = entry.split("/", 1)
        return name, "/" + path

    def wait_for_item(self, timeout=10.0):
        """Waits until an item is registered and returns the first one."""
        return wait_until(lambda: (self.items() or [None])[0], timeout,
                          "a tray item to register")
