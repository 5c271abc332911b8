"""The test's own connection to the private session bus. Exported fake objects are served
by a GLib main loop on a thread of their own; the test thread may call out synchronously."""
import threading

from gi.repository import Gio, GLib


class BusThread:
    """A bus connection whose exported objects answer on a background GLib loop."""

    def __init__(self, address):
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self.connection = None
        self._failure = None
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(address, ready), daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise TimeoutError("test bus connection not ready within 10s")
        if self._failure:
            raise self._failure

    def _run(self, address, ready):
        # Objects registered while this context is the thread default are served on it.
        self._context.push_thread_default()
        try:
            self.connection = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        except GLib.Error as e:
            self._failure = e
        ready.set()
        if self._failure is None:
            self._loop.run()
        self._context.pop_thread_default()

    def run_in_loop(self, fn, timeout=10):
        """Runs fn() on the bus thread, waits for it and returns its result."""
        done = threading.Event()
        outcome = {}

        def job(*_):
            try:
                outcome["value"] = fn()
            except Exception as e:  # handed back to the caller below
                outcome["error"] = e
            done.set()
            return GLib.SOURCE_REMOVE
        source = GLib.idle_source_new()
        source.set_callback(job)
        source.attach(self._context)
        if not done.wait(timeout):
            raise TimeoutError(f"bus thread did not answer within {timeout}s")
        if "error" in outcome:
            raise outcome["error"]
        return outcome.get("value")

    def own_name(self, name):
        """Takes a well-known name; fails if someone else has it already."""
        reply = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (name, 4)))  # 4: do not queue
        if reply[0] != 1:
            raise RuntimeError(f"could not own {name} (reply {reply[0]})")

    def export(self, path, interface_xml, on_call, get_property=None):
        """Serves one interface at `path`. on_call(sender, method, args) returns the reply as a
        GLib.Variant (or None for no reply values); get_property(name) returns a GLib.Variant.
        Runs on the bus thread. Returns the registration id."""
        info = Gio.DBusNodeInfo.new_for_xml(interface_xml).interfaces[0]

        def method_call(_conn, sender, _path, _iface, method, params, invocation):
            try:
                invocation.return_value(on_call(sender, method, params.unpack()))
            except Exception as e:
                invocation.return_dbus_error("org.norv.Test.Error", f"{type(e).__name__}: {e}")

        def property_get(_conn, _sender, _path, _iface, name):
            return get_property(name)
        return self.run_in_loop(lambda: self.connection.register_object(
            path, info, method_call, property_get if get_property else None, None))

    def emit(self, path, interface, signal, params=None):
        self.connection.emit_signal(None, path, interface, signal, params)

    def subscribe(self, sender, interface, member, callback):
        """Calls callback(args) on the bus thread for each matching signal."""
        def on_signal(_conn, _sender, _path, _iface, _member, params):
            callback(params.unpack())
        return self.run_in_loop(lambda: self.connection.signal_subscribe(
            sender, interface, member, None, None, Gio.DBusSignalFlags.NONE, on_signal))

    def call(self, destination, path, interface, method, params=None, reply_type=None,
             timeout=10):
        """A blocking method call; returns the unpacked reply tuple."""
        reply = self.connection.call_sync(
            destination, path, interface, method, params,
            GLib.VariantType(reply_type) if reply_type else None,
            Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        return reply.unpack() if reply is not None else ()

    def get_all_properties(self, destination, path, interface):
        (props,) = self.call(destination, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (interface,)), "(a{sv})")
        return props

    def close(self):
        self._loop.quit()
        self._thread.join(5)
        if self.connection is not None:
            self.connection.close_sync(None)
