#!/usr/bin/python3
"""Reads an app from the desktop's accessibility bus, as a screen reader does.

    atspi_watch.py tree PID      the app's objects, one JSON line each, depth first:
                                 {"depth", "role", "name", "description", "focused", "extents", "text"};
                                 extents are [x, y, width, height] in the window's
                                 coordinates, or null; "text" is a text field's, label's,
                                 heading's, paragraph's or section's content;
                                 nothing while the app has not joined the bus
    atspi_watch.py events PID    one line "listening", then one JSON line per change
                                 of an object's name or description in that app, and
                                 per text it asks to be announced:
                                 {"event", "role", "value"}, until killed

Runs with Debian's python3 and its python3-pyatspi.
"""

import json
import sys

import pyatspi


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass  # an app that left the bus while we looked
    return None


def extents_of(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        return [box.x, box.y, box.width, box.height]
    except Exception:
        return None  # not a component, or gone


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return None  # no text interface


def role_of(node):
    # Newer at-spi2-core (Debian 13) names the push button role "button":
    # one name for both.
    role = node.getRoleName()
    return "push button" if role == "button" else role


TEXT_ROLES = ("text", "label", "heading", "paragraph", "section")


def print_tree(node, depth=0):
    try:
        role = role_of(node)
        try:
            focused = node.getState().contains(pyatspi.STATE_FOCUSED)
        except Exception:
            focused = False
        line = {"depth": depth, "role": role, "name": node.name or "", "description": node.description or "", "focused": focused,
                "extents": extents_of(node), "text": text_of(node) if role in TEXT_ROLES else None}
        count = node.childCount
    except Exception:
        return  # gone while we looked (a notice that timed out)
    print(json.dumps(line, ensure_ascii=False), flush=True)
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            print_tree(child, depth + 1)


def watch_events(pid):
    def on_event(event):
        try:
            if event.source.get_process_id() != pid:
                return
            role = role_of(event.source)
        except Exception:
            return
        value = event.any_data if isinstance(event.any_data, str) else None
        print(json.dumps({"event": event.type, "role": role, "value": value}, ensure_ascii=False), flush=True)

    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name",
                                           "object:property-change:accessible-description", "object:announcement")
    print("listening", flush=True)
    pyatspi.Registry.start()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tree", "events"):
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[2])
    if sys.argv[1] == "tree":
        app = find_app(pid)
        if app is not None:
            print_tree(app)
        return 0
    watch_events(pid)
    return 0


if __name__ == "__main__":
    sys.exit(main())
