#!/usr/bin/python3
"""What the accessibility bus says of the app's window titled argv[1].

Prints one JSON object: {"open": bool, "active": bool, "focus": null or
{"role", "text"}}. "active" is GTK's own view that the window has the
keyboard, and "focus" is the widget keys go to, so a test types only once
both say the window is ready for it. Run with the app's environment: its
session bus leads to its accessibility bus.

With "activate" as argv[2], the focused widget is also activated through
its own accessible action (what Return does in a text field), and the
object gains "activated": bool. Unlike a synthetic key press this cannot
land in another window or be read with a stale modifier.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# A busy app answers late; one that never answers must not hang the test.
Atspi.set_timeout(5000, 15000)


def has(node, state):
    return node.get_state_set().contains(state)


def focused_in(node, depth=0):
    """The focused widget under `node`, looking only into what is showing."""
    if node is None or depth > 64:
        return None
    if depth > 0 and has(node, Atspi.StateType.FOCUSED):
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None and has(child, Atspi.StateType.SHOWING):
            found = focused_in(child, depth + 1)
            if found is not None:
                return found
    return None


def text_of(node):
    if "Text" not in node.get_interfaces():
        return None
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def activate(node):
    if node is None or "Action" not in node.get_interfaces():
        return False
    for i in range(Atspi.Action.get_n_actions(node)):
        if Atspi.Action.get_action_name(node, i) == "activate":
            return Atspi.Action.do_action(node, i)
    return False


def state(title, action=None):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        for j in range(app.get_child_count() if app is not None else 0):
            window = app.get_child_at_index(j)
            if window is None or window.get_name() != title or not has(window, Atspi.StateType.SHOWING):
                continue
            focus = focused_in(window)
            found = {
                "open": True,
                "active": has(window, Atspi.StateType.ACTIVE),
                "focus": None if focus is None else {"role": focus.get_role_name(), "text": text_of(focus)},
            }
            if action == "activate":
                found["activated"] = activate(focus)
            return found
    return {"open": False, "active": False, "focus": None}


if __name__ == "__main__":
    try:
        print(json.dumps(state(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)))
    except gi.repository.GLib.Error as error:
        # The app between two answers (a window going away): nothing to say yet.
        print(json.dumps({"open": False, "active": False, "focus": None, "error": str(error)}))
