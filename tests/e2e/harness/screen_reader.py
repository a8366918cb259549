"""What a program's windows show, read the way assistive technology reads them.

`ScreenReader` starts a message bus of its own for one display. The first program that asks that bus for the
accessibility bus starts the desktop's accessibility service beside it, and a GUI program started with the reader's
`environment` joins that service and describes each of its windows there: the window's title, and the texts and
buttons in it. The reader asks the service for them, so a test reads the words of a box as a user sees them rather
than what the program wrote elsewhere. Everything that the bus starts runs in its process group, which `close` ends.
"""

import importlib.util
import os
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass, field

from .wait import TIMEOUT, wait_until
from .work import working_seconds

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ACCESSIBLE = "org.a11y.atspi.Accessible"
ACTION = "org.a11y.atspi.Action"
COMPONENT = "org.a11y.atspi.Component"
EDITABLE_TEXT = "org.a11y.atspi.EditableText"
PROPERTIES = "org.freedesktop.DBus.Properties"
REGISTRY, ROOT = "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"
TEXT = "org.a11y.atspi.Text"
# The places of "checked", "enabled" and "showing" among the bits of an element's state: showing is on the screen, not
# merely meant to be.
CHECKED, ENABLED, SHOWING = 4, 8, 25
# The elements that a window's controls are read from, labels among them for the controls that have no name.
CONTROLS = ("label", "check box", "spin box", "text", "combo box")


@dataclass
class Control:
    """One element of a window's controls: its role and name, its value (a field's text, or a combo box's choice, which
    is its name), whether it is checked and can be changed, and its tool tip."""

    role: str
    name: str
    value: str
    checked: bool
    enabled: bool
    description: str


@dataclass
class Window:
    """A window on the screen: its title, its role ("alert message" for a message box), the texts of its labels and
    of its buttons, and of the buttons that can be pressed now, each in the order that the window gives them, and its
    controls (`Control`) in that order, those of pages that are not shown among them."""

    title: str
    role: str
    texts: list = field(default_factory=list)
    buttons: list = field(default_factory=list)
    enabled: list = field(default_factory=list)
    controls: list = field(default_factory=list)


def missing():
    """What the reader needs and this machine lacks, or None."""
    if importlib.util.find_spec("dbus") is None:
        return "the Python D-Bus module"
    if not shutil.which("dbus-daemon"):
        return "dbus-daemon"
    if not os.access(BUS_LAUNCHER, os.X_OK):
        return "the accessibility service"
    return None


class ScreenReader:
    def __init__(self, display):
        import dbus

        self._dbus = dbus
        # The service puts its bus's socket in the runtime directory, whose path must stay short.
        self._runtime = tempfile.mkdtemp(prefix="qzn-a11y-")
        environment = {**os.environ, "DISPLAY": display, "XDG_RUNTIME_DIR": self._runtime, "HOME": self._runtime}
        environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            env=environment,
            start_new_session=True,
        )
        self.address = self._bus.stdout.readline().strip()
        assert self.address, "the message bus did not start"
        self._accessibility = None

    @property
    def environment(self):
        """What a program needs in its environment to describe its windows to the reader."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def close(self):
        # The bus, and the service that it started with its own bus and registry, are one process group.
        os.killpg(self._bus.pid, signal.SIGTERM)
        self._bus.wait(TIMEOUT)
        self._bus.stdout.close()
        shutil.rmtree(self._runtime, ignore_errors=True)

    def windows(self, title=None):
        """The windows that are on the screen now, of every program that has joined; only those titled `title` if it
        is given, which saves reading the others."""
        found = []
        try:
            bus = self._accessibility_bus()
            applications = self._children(bus, REGISTRY, ROOT)
        except self._dbus.exceptions.DBusException:
            return None
        for application in applications:
            try:
                for window in self._children(bus, *application):
                    if title is not None and self._describe(bus, *window)[0] != title:
                        continue
                    if self._showing(bus, *window):
                        found.append(self._read(bus, window))
            except self._dbus.exceptions.DBusException:
                # A program that is starting or ending may answer for some of its elements and not for others, and
                # one that has ended may still be listed for a while.
                if self._answers(bus, application):
                    return None
        return found

    def _answers(self, bus, application):
        try:
            self._children(bus, *application)
        except self._dbus.exceptions.DBusException:
            return False
        return True

    def window(self, title, process=None, stderr=None):
        """Waits for the window named `title` to be on the screen, and returns it. Given the `process` that shows it,
        the wait lasts as long as that process works, and its end fails the wait at once, with what `stderr` gives of
        its standard error."""

        def shown():
            if process is not None and (status := process.poll()) is not None:
                said = stderr() if stderr else "(its standard error is not kept)"
                raise AssertionError(f"the program ended with {status} before showing a window named {title}: {said}")
            return self.windows(title)

        working = (lambda: working_seconds(process.pid)) if process is not None else None
        return wait_until(shown, f"a window named {title} to be read", working=working)[0]

    def press(self, name, role="menu item", window=None):
        """Presses the element of `role` named `name`, as assistive technology does: a menu item (its menu need not be
        open), a push button or a check box, in the window titled `window` or in any window of a joined program. It
        does not wait for what the press opens, nor for a box that the press runs to be answered. Fails when no such
        element is there."""
        element = self._find(role, name, window)
        self._accessibility_bus().get_object(*element, introspect=False).DoAction(
            0, dbus_interface=ACTION, ignore_reply=True
        )

    def extents(self, role, name, window=None):
        """Where the element of `role` named `name` lies on the screen, in the window titled `window` or in any window:
        its left, top, width and height, once it has a size. An element of a page that is not shown may still give the
        place of one that is, so a test first shows its page."""

        def placed():
            element = self._find(role, name, window)
            accessible = self._accessibility_bus().get_object(*element, introspect=False)
            place = tuple(int(value) for value in accessible.GetExtents(0, dbus_interface=COMPONENT))
            return place if place[2] and place[3] else None

        return wait_until(placed, f"a {role} {name} in {window or 'a window'} to be on the screen")

    def type(self, window, text, field=0):
        """Puts `text` in the field numbered `field`, in the order that the window titled `window` gives its fields, as
        assistive technology does: the field's text changes as if the program had set it, so that a window that
        heeds only what the user types there sees no change."""
        element = self._find("text", None, window, field)
        self._accessibility_bus().get_object(*element, introspect=False).SetTextContents(
            text, dbus_interface=EDITABLE_TEXT
        )

    def _find(self, role, name, window, index=0):
        def found():
            bus = self._accessibility_bus()
            matches = []
            try:
                applications = self._children(bus, REGISTRY, ROOT)
            except self._dbus.exceptions.DBusException:
                return None
            for application in applications:
                if not self._answers(bus, application):
                    continue
                try:
                    for top in self._children(bus, *application):
                        if window is not None and self._describe(bus, *top)[0] != window:
                            continue
                        waiting = [top]
                        while waiting:
                            element = waiting.pop(0)
                            text, kind = self._describe(bus, *element)
                            if kind == role and (name is None or text == name):
                                matches.append(element)
                            waiting[0:0] = self._children(bus, *element)
                except self._dbus.exceptions.DBusException:
                    return None
            return matches[index] if len(matches) > index else None

        return wait_until(found, f"a {role} {name or index} in {window or 'a window'}")

    def _accessibility_bus(self):
        if self._accessibility is None:
            dbus = self._dbus
            session = dbus.bus.BusConnection(self.address)
            launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus", introspect=False)
            self._accessibility = dbus.bus.BusConnection(str(launcher.GetAddress(dbus_interface="org.a11y.Bus")))
        return self._accessibility

    def _children(self, bus, name, path):
        element = bus.get_object(name, path, introspect=False)
        return [(str(child), str(child_path)) for child, child_path in element.GetChildren(dbus_interface=ACCESSIBLE)]

    def _state(self, bus, name, path, bit):
        low, _ = bus.get_object(name, path, introspect=False).GetState(dbus_interface=ACCESSIBLE)
        return bool(low >> bit & 1)

    def _showing(self, bus, name, path):
        return self._state(bus, name, path, SHOWING)

    def _describe(self, bus, name, path):
        element = bus.get_object(name, path, introspect=False)
        text = str(element.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES))
        return text, str(element.GetRoleName(dbus_interface=ACCESSIBLE))

    def _read(self, bus, window):
        title, role = self._describe(bus, *window)
        read = Window(title, role)
        waiting = self._children(bus, *window)
        while waiting:
            element = waiting.pop(0)
            text, kind = self._describe(bus, *element)
            if kind == "label" and text:
                read.texts.append(text)
            elif kind == "push button":
                read.buttons.append(text)
                if self._state(bus, *element, ENABLED):
                    read.enabled.append(text)
            if kind in CONTROLS:
                read.controls.append(self._control(bus, element, text, kind))
            waiting[0:0] = self._children(bus, *element)
        return read

    def _control(self, bus, element, name, role):
        accessible = bus.get_object(*element, introspect=False)
        value = name if role in ("label", "combo box") else ""
        if role in ("spin box", "text"):
            value = str(accessible.GetText(0, -1, dbus_interface=TEXT))
        description = str(accessible.Get(ACCESSIBLE, "Description", dbus_interface=PROPERTIES))
        return Control(
            role,
            name,
            value,
            self._state(bus, *element, CHECKED),
            self._state(bus, *element, ENABLED),
            description,
        )
