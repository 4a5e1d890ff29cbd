#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

"""Reads a running program's dialog as a screen reader does on Linux, through
AT-SPI (pyatspi), on the accessibility bus of the caller's D-Bus session.

  atspi_check.py tree PID            prints the program's accessibility tree,
                                     one object a line: role, "name", and
                                     [description] where there is one
  atspi_check.py check PID TABLE     checks the dialog against a table of
                                     (control, role, name, group,
                                     description) rows, tab-separated (see
                                     tests/system/accessible_names.tsv); one
                                     line per row, "ok" or "FAIL", and every
                                     object of the dialog that no row expects
  atspi_check.py events PID SECONDS  prints what a screen reader is told while
                                     the dialog is used, one event a line
                                     (tab-separated): "focus ROLE NAME GROUP
                                     DESCRIPTION", "text ROLE NAME TEXT",
                                     "name ROLE NAME"; the first line is
                                     "listening" once the listeners are in
                                     place; ends after a label's name changed
                                     (the status line) or after SECONDS
  atspi_check.py states PID          prints which objects of the dialog are
                                     focused and which are the default
                                     button, one a line (tab-separated,
                                     sorted): "focused|default ROLE NAME
                                     GROUP" (GROUP the panel around it, or -)
  atspi_check.py read PID NAME       prints the text of the dialog's text
                                     field named NAME
  atspi_check.py press PID NAME      does the action of the dialog's push
                                     button named NAME, as a screen reader's
                                     user would (where no keys can be sent,
                                     as on a Wayland display)

Roles are compared by their value (pyatspi.ROLE_PUSH_BUTTON), never by the
name AT-SPI gives them, which differs between its versions (2.46 calls a
button "push button", 2.56 "button"). Tables and output write a role as the
words of its constant: ROLE_PUSH_BUTTON is "push button", on every version.

Exit code 0 when all holds, 1 on a failed check or a program not found in
20 s, 2 on a usage error.
"""

import sys
import time

import pyatspi
from gi.repository import GLib


def find_dialog(pid, timeout=20.0):
    """The first window of the application with that process id that has
    children, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.get_process_id() != pid:
                    continue
                for window in app:
                    if window is not None and window.childCount > 0:
                        return window
            except Exception:  # an application that went away meanwhile
                continue
        time.sleep(0.2)
    return None


def role_of(words):
    """The role that `words` name ("push button": pyatspi.ROLE_PUSH_BUTTON);
    ValueError for words that name none."""
    role = getattr(pyatspi, "ROLE_" + words.upper().replace(" ", "_"), None)
    if not isinstance(role, pyatspi.Role):
        raise ValueError("not a role: %r" % words)
    return role


def role_words(obj):
    """The object's role in the words of its constant, as role_of reads them."""
    return str(pyatspi.Role(int(obj.getRole())))[len("ROLE_"):].lower().replace("_", " ")


def children(obj):
    return [child for child in obj if child is not None]


def line_of(obj):
    text = '%s "%s"' % (role_words(obj), obj.name)
    if obj.description:
        text += " [%s]" % obj.description
    return text


def print_tree(obj, depth=0):
    print("  " * depth + line_of(obj))
    for child in children(obj):
        print_tree(child, depth + 1)


def walk(obj):
    for child in children(obj):
        yield child
        yield from walk(child)


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5:
                raise ValueError("not five fields: %r" % line)
            role_of(fields[1])  # a role that names none fails here
            rows.append(fields)
    return rows


def none_if_dash(value):
    return "" if value == "-" else value


def check(dialog, rows):
    objects = list(walk(dialog))
    matched = set()
    groups = {group for _, _, _, group, _ in rows if group != "-"}
    failed = 0
    for control, role, name, group, description in rows:
        wanted = role_of(role)
        if name == "-":
            present = [o for o in objects if o.getRole() == wanted]
            if present:
                failed += 1
                print("FAIL %s: expected no %s, found %s"
                      % (control, role, "; ".join(line_of(o) for o in present)))
            else:
                print("ok   %s: no %s (decoration)" % (control, role))
            continue
        candidates = []
        for obj in objects:
            if obj.getRole() != wanted or (name != "*" and obj.name != name):
                continue
            parent = obj.parent
            in_group = parent is not None and parent.getRole() == pyatspi.ROLE_PANEL and \
                parent.name == group
            if (group == "-" and parent == dialog) or (group != "-" and in_group):
                candidates.append(obj)
        if len(candidates) != 1:
            failed += 1
            print("FAIL %s: expected one %s \"%s\" in %s, found %d"
                  % (control, role, name, "the dialog" if group == "-" else
                     '"%s"' % group, len(candidates)))
            continue
        obj = candidates[0]
        matched.add(obj)
        if obj.description != none_if_dash(description):
            failed += 1
            print("FAIL %s: %s, expected description \"%s\""
                  % (control, line_of(obj), none_if_dash(description)))
        else:
            print("ok   %s: %s in %s" % (control, line_of(obj), "the dialog" if group == "-"
                                          else '"%s"' % group))
    for obj in objects:
        if obj in matched:
            continue
        if obj.getRole() == pyatspi.ROLE_PANEL and obj.name in groups and obj.parent == dialog:
            continue
        failed += 1
        print("FAIL unexpected: %s" % line_of(obj))
    return failed == 0


def listen(pid, seconds):
    loop = GLib.MainLoop()

    def ours(obj):
        try:
            return obj.get_application().get_process_id() == pid
        except Exception:
            return False

    def emit(*fields):
        print("\t".join(fields), flush=True)

    def on_event(event):
        source = event.source
        if source is None or not ours(source):
            return
        role = role_words(source)
        if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
            parent = source.parent
            emit("focus", role, source.name, parent.name if parent else "", source.description)
        elif event.type.startswith("object:text-changed:insert"):
            text = source.queryText()
            emit("text", role, source.name, text.getText(0, text.characterCount))
        elif event.type.startswith("object:property-change:accessible-name"):
            emit("name", role, source.name)
            if source.getRole() == pyatspi.ROLE_LABEL:
                loop.quit()

    kinds = ["object:state-changed:focused", "object:text-changed:insert",
             "object:property-change:accessible-name"]
    pyatspi.Registry.registerEventListener(on_event, *kinds)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    emit("listening")
    loop.run()
    pyatspi.Registry.deregisterEventListener(on_event, *kinds)


def states(dialog):
    """The focused objects and the default buttons of the dialog."""
    lines = []
    for obj in walk(dialog):
        state = obj.getState()
        parent = obj.parent
        group = parent.name if parent is not None and parent.getRole() == pyatspi.ROLE_PANEL else "-"
        for flag, word in ((pyatspi.STATE_FOCUSED, "focused"), (pyatspi.STATE_IS_DEFAULT, "default")):
            if state.contains(flag):
                lines.append("\t".join((word, role_words(obj), obj.name, group or "-")))
    return sorted(lines)


def read(dialog, name):
    """The text of the first text field NAME, or None."""
    for obj in walk(dialog):
        if obj.getRole() == pyatspi.ROLE_TEXT and obj.name == name:
            text = obj.queryText()
            return text.getText(0, text.characterCount)
    return None


def press(dialog, name):
    """Does the first action of the push button NAME; False when there is
    none such."""
    for obj in walk(dialog):
        if obj.getRole() == pyatspi.ROLE_PUSH_BUTTON and obj.name == name:
            action = obj.queryAction()
            if action.nActions > 0 and action.doAction(0):
                return True
    return False


def main(argv):
    if len(argv) < 3 or argv[1] not in ("tree", "check", "events", "press", "states", "read"):
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(argv[2])
    if argv[1] == "events":
        if len(argv) != 4:
            return 2
        if find_dialog(pid) is None:
            print("no dialog of process %d" % pid, file=sys.stderr)
            return 1
        listen(pid, float(argv[3]))
        return 0
    dialog = find_dialog(pid)
    if dialog is None:
        print("no dialog of process %d" % pid, file=sys.stderr)
        return 1
    if argv[1] == "tree":
        print_tree(dialog.get_application())
        return 0
    if argv[1] == "states":
        for line in states(dialog):
            print(line)
        return 0
    if len(argv) != 4:
        return 2
    if argv[1] == "read":
        text = read(dialog, argv[3])
        if text is None:
            print('no text field "%s"' % argv[3], file=sys.stderr)
            return 1
        print(text)
        return 0
    if argv[1] == "press":
        if press(dialog, argv[3]):
            return 0
        print('no push button "%s" that can be pressed' % argv[3], file=sys.stderr)
        return 1
    try:
        rows = read_table(argv[3])
    except ValueError as error:
        print("%s: %s" % (argv[3], error), file=sys.stderr)
        return 2
    return 0 if check(dialog, rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
