#!/usr/bin/python3
"""A desktop-portal backend of the test tree, for the headless Wayland world.

Serves org.freedesktop.impl.portal.GlobalShortcuts (no Debian backend does),
org.freedesktop.impl.portal.ScreenCast (xdg-desktop-portal-wlr's needs DMA-BUF,
which a software renderer never offers: here one monitor stream made by the
screencast_producer program, argv[2], from grim's read of the output, whose
size is $KIRU_OUTPUT_SIZE) and org.freedesktop.impl.portal.Access (the
frontend exports Screenshot only when some backend declares it), under the bus
name given as the first argument.
The test drives it through org.kiru.test.PortalControl at /org/kiru/test:
State() answers a JSON record of the sessions, their bound shortcuts and the
screen casts; Activate/Deactivate(id) emit the signal for the newest session;
RefuseBinds(b) makes later BindShortcuts calls answer "refused" (2);
RefuseCasts(b) makes the user refuse a screen cast that has no restore data.

Run with /usr/bin/python3 (the one with gi). Prints "ready" once its name is
owned.
"""

import json
import os
import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/portal/desktop"
CONTROL_PATH = "/org/kiru/test"

XML = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Access">
    <method name="AccessDialog">
      <arg type="o" name="handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="s" name="subtitle" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.kiru.test.PortalControl">
    <method name="State"><arg type="s" name="json" direction="out"/></method>
    <method name="Activate"><arg type="s" name="id" direction="in"/></method>
    <method name="Deactivate"><arg type="s" name="id" direction="in"/></method>
    <method name="RefuseBinds"><arg type="b" name="refuse" direction="in"/></method>
    <method name="RefuseCasts"><arg type="b" name="refuse" direction="in"/></method>
  </interface>
</node>
"""


class Backend:
    def __init__(self, connection, producer):
        self.connection = connection
        self.producer = producer
        self.size = tuple(int(v) for v in os.environ.get("KIRU_OUTPUT_SIZE", "1920x1080").split("x"))
        self.casts = {}  # session handle -> record
        self.cast_order = []
        self.refuse_casts = False
        self.consents = 0
        self.sessions = {}  # handle -> record
        self.order = []
        self.refuse_binds = False
        self.binds = 0
        self.refused = 0
        self.session_ids = {}

    # GlobalShortcuts and Access
    def call(self, conn, sender, path, iface, method, params, invocation):
        try:
            if iface == "org.freedesktop.impl.portal.ScreenCast":
                self.screencast(method, params, invocation)
            elif method == "CreateSession":
                handle, session, app_id, _options = params.unpack()
                self.open_session(session, app_id)
                invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", [])})))
            elif method == "BindShortcuts":
                handle, session, shortcuts, _parent, _options = params.unpack()
                record = self.sessions.get(session)
                if record is None or self.refuse_binds:
                    self.refused += 1
                    invocation.return_value(GLib.Variant("(ua{sv})", (2, {})))
                    return
                self.binds += 1
                record["binds"] += 1
                record["shortcuts"] = [
                    {"id": sid, **{k: v for k, v in props.items() if isinstance(v, str)}} for sid, props in shortcuts
                ]
                bound = [
                    (s["id"], {"description": GLib.Variant("s", s.get("description", "")),
                               "trigger_description": GLib.Variant("s", s.get("preferred_trigger", ""))})
                    for s in record["shortcuts"]
                ]
                invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})))
            elif method == "ListShortcuts":
                handle, session = params.unpack()
                record = self.sessions.get(session, {"shortcuts": []})
                listed = [(s["id"], {"description": GLib.Variant("s", s.get("description", ""))}) for s in record["shortcuts"]]
                invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", listed)})))
            elif method == "AccessDialog":
                invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
            else:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        except Exception as e:  # a bad call gets an error, the backend lives on
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(e))

    def get_property(self, conn, sender, path, iface, name):
        if name == "version" and iface.endswith("ScreenCast"):
            return GLib.Variant("u", 4)
        return GLib.Variant("u", 1)  # versions; monitors only; the hidden cursor only

    def screencast(self, method, params, invocation):
        ok = lambda results=None: invocation.return_value(GLib.Variant("(ua{sv})", (0, results or {})))
        if method == "CreateSession":
            _handle, session, app_id, _options = params.unpack()
            node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
            reg = self.connection.register_object(
                session, node.interfaces[0],
                lambda c, s, p, i, m, a, inv: (self.close_cast(p), inv.return_value(None)), self.get_property, None)
            self.casts[session] = {"app_id": app_id, "open": True, "restored": False, "streams": [], "reg": reg,
                                   "proc": None, "persist_mode": 0}
            self.cast_order.append(session)
            ok()
        elif method == "SelectSources":
            _handle, session, _app_id, options = params.unpack()
            record = self.casts[session]
            record["types"] = options.get("types", 1)
            record["persist_mode"] = options.get("persist_mode", 0)
            # The frontend hands back what an earlier Start stored under the app's restore token.
            record["restored"] = "restore_data" in options
            ok()
        elif method == "Start":
            _handle, session, _app_id, _parent, _options = params.unpack()
            record = self.casts[session]
            if not record["restored"]:
                self.consents += 1  # the user would be asked here
                if self.refuse_casts:
                    invocation.return_value(GLib.Variant("(ua{sv})", (1, {})))
                    return
            self.start_stream(record, invocation)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def start_stream(self, record, invocation):
        width, height = self.size
        proc = subprocess.Popen([self.producer, str(width), str(height)], stdout=subprocess.PIPE)
        record["proc"] = proc
        channel = GLib.IOChannel.unix_new(proc.stdout.fileno())

        def node_ready(_source, condition):
            line = proc.stdout.readline().decode().strip() if condition & GLib.IO_IN else ""
            if not line.isdigit():
                invocation.return_value(GLib.Variant("(ua{sv})", (2, {})))
                return False
            node = int(line)
            record["streams"] = [node]
            stream = (node, {"position": GLib.Variant("(ii)", (0, 0)), "size": GLib.Variant("(ii)", (width, height)),
                             "source_type": GLib.Variant("u", 1), "id": GLib.Variant("s", "HEADLESS-1")})
            results = {"streams": GLib.Variant("a(ua{sv})", [stream])}
            if record["persist_mode"]:
                results["persist_mode"] = GLib.Variant("u", record["persist_mode"])
                results["restore_data"] = GLib.Variant("(suv)", ("kirutest", 1, GLib.Variant("s", "HEADLESS-1")))
            invocation.return_value(GLib.Variant("(ua{sv})", (0, results)))
            return False

        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, node_ready)

    def close_cast(self, handle):
        record = self.casts.get(handle)
        if not record or not record["open"]:
            return
        record["open"] = False
        self.connection.unregister_object(record["reg"])
        if record["proc"]:
            record["proc"].kill()
            record["proc"].wait()

    def open_session(self, handle, app_id):
        def session_call(conn, sender, path, iface, method, params, invocation):
            self.close_session(path)
            invocation.return_value(None)

        node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
        reg = self.connection.register_object(handle, node.interfaces[0], session_call, self.get_property, None)
        self.sessions[handle] = {"app_id": app_id, "shortcuts": [], "binds": 0, "open": True, "reg": reg}
        self.order.append(handle)

    def close_session(self, handle):
        record = self.sessions.get(handle)
        if record and record["open"]:
            record["open"] = False
            self.connection.unregister_object(record["reg"])

    # the test's control
    def control(self, conn, sender, path, iface, method, params, invocation):
        if method == "State":
            state = {
                "binds": self.binds,
                "refused": self.refused,
                "sessions": [
                    {"handle": h, **{k: v for k, v in self.sessions[h].items() if k != "reg"}} for h in self.order
                ],
                "consents": self.consents,
                "casts": [
                    {"handle": h, **{k: v for k, v in self.casts[h].items() if k not in ("reg", "proc")}}
                    for h in self.cast_order
                ],
            }
            invocation.return_value(GLib.Variant("(s)", (json.dumps(state),)))
        elif method in ("Activate", "Deactivate"):
            (shortcut_id,) = params.unpack()
            live = [h for h in self.order if self.sessions[h]["open"]]
            if not live:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no open session")
                return
            signal = "Activated" if method == "Activate" else "Deactivated"
            now = GLib.get_monotonic_time()
            self.connection.emit_signal(None, PATH, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                        GLib.Variant("(osta{sv})", (live[-1], shortcut_id, now, {})))
            invocation.return_value(None)
        elif method == "RefuseBinds":
            (self.refuse_binds,) = params.unpack()
            invocation.return_value(None)
        elif method == "RefuseCasts":
            (self.refuse_casts,) = params.unpack()
            invocation.return_value(None)


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "org.freedesktop.impl.portal.desktop.kirutest"
    producer = sys.argv[2] if len(sys.argv) > 2 else "screencast_producer"
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    backend = Backend(connection, producer)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for iface in node.interfaces:
        connection.register_object(PATH, iface, backend.call, backend.get_property, None)
    control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML)
    connection.register_object(CONTROL_PATH, control.interfaces[0], backend.control, None, None)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("name lost", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    try:
        loop.run()
    finally:
        for record in backend.casts.values():
            if record["proc"]:
                record["proc"].kill()


if __name__ == "__main__":
    main()
