"""The address book read as a screen reader reads it: every control's role,
name and description, the labels of the edits, the menus with their
shortcuts, the hints of the status line, the focus as Tab moves it, the file
dialog, a message box and the help viewer, announced with their texts.

    addressbook_atspi.py KVXDEMO1   (inside session.sh)"""
import sys

from screenreader import *

CONTROLS = [  # role, name, description (None: not looked at)
    ("tool bar", "Toolbar", None),
    ("push button", "New", "Create a new address file"),
    ("push button", "Open", "Open an existing address file"),
    ("push button", "Save", "Save current address file"),
    ("push button", "Close", "Close current address file"),
    ("push button", "Exit", "Exit this program"),
    ("push button", "Help", "Help using this demo"),
    ("panel", "Browse", None),
    ("list", "Browse list", None),
    ("text", "Filter", None),
    ("panel", "Address card", None),
    ("text", "Name and address", None),
    ("check box", "Person", None),
    ("text", "Home phone", None),
    ("text", "Work phone", None),
    ("text", "Fax number", None),
    ("text", "E-mail", None),
    ("panel", "Card commands", None),
    ("push button", "Add", None),
    ("push button", "Clear", None),
    ("push button", "Delete", None),
    ("image", "Picture of a red telephone", None),
]
LABELS = {" Browse List": "Browse list", "Filter": "Filter", " Name & Address": "Name and address",
          " Home Phone": "Home phone", " Work Phone": "Work phone", " Fax Number": "Fax number",
          " E-Mail": "E-mail"}
MENU = [("New", "Ctrl+N"), ("Open...", "Ctrl+O"), ("Close", "Ctrl+W"), ("Save", "Ctrl+S"), ("Exit", "Ctrl+Q")]


def focus_heard(name):
    return any(kind == "focus:" and who == name for kind, _, _, who, _ in heard)


def test():
    program = sys.argv[1]
    listen("focus:", "window:activate", "object:property-change:accessible-name")
    proc = start(program)
    await_window(proc.pid)  # a start that fails says how
    app = application("Address Book :: KVX Demo")
    frame = window(app, "frame", "KVX Demo Address Book")
    focus_window(proc.pid)

    for role, name, description in CONTROLS:
        control = one(frame, role, name)
        if description is not None:
            check(control.description == description,
                  "%s %r: description %r, not %r" % (role, name, control.description, description))
    for label, edit in LABELS.items():
        check(label_for(one(frame, "label", label)) == [edit], "%r is not the label of %r" % (label, edit))
    status = find(frame, "status bar")
    check(len(status) == 1, "no status bar")

    # The File menu by its access key: each item with its shortcut; the
    # highlighted item's hint reaches the status bar, and the screen reader
    # hears of the change.
    forget()
    keys("alt+f")
    wait_for("the File menu", lambda: find(app, "menu item", "New"))
    for name, shortcut in MENU:
        item = one(app, "menu item", name)
        action = item.queryAction()
        bindings = [action.getKeyBinding(i) for i in range(action.nActions)]
        check(shortcut in bindings, "menu item %r shows %r, not %r" % (name, bindings, shortcut))
    for _ in range(6):  # opening the menu by its key may highlight its first item already
        if focused(app) is not None and focused(app).name == "Open...":
            break
        keys("Down")
    wait_for("the hint of Open in the status bar", lambda: status[0].name == "Open an existing address file")
    check(any(kind == "object:property-change:accessible-name" and role == "status bar"
              for kind, _, role, _, _ in heard), "no name change of the status bar was heard")
    check(focus_heard("Open..."), "the highlighted menu item was not announced")
    keys("Escape", "Escape")
    wait_for("the hint to go", lambda: status[0].name == "")

    # Tab moves the focus through the form in its order, each stop announced.
    forget()
    for name in ["Filter", "Name and address", "Person", "Home phone"]:
        keys("Tab")
        wait_for("the focus on %r" % name, lambda: focus_heard(name) and focused(app).name == name)

    # File New: the save dialog, read as a dialog with its labelled fields.
    keys("ctrl+n")
    dialog = window(app, "dialog", "Name of New Address File")
    one(dialog, "text", "File name:")
    type_text(os.path.join(os.getcwd(), "friends"))
    keys("Return")
    window(app, "frame", "KVX Demo Address Book - friends.kvx")

    # Add with no name and address: a message box, announced with its text.
    forget()
    while focused(app) is None or focused(app).name != "Add":
        keys("Tab")
        check(len(heard) < 200, "Tab never reached Add")
    forget()
    keys("space")
    alert = window(app, "alert", "Address Book :: KVX Demo")
    check("No address to add" in texts(alert), "the message box holds %r" % texts(alert))
    wait_for("the message box to be announced",
             lambda: any(kind == "window:activate" and role == "alert" for kind, _, role, _, _ in heard))
    wait_for("the focus in the message box", lambda: focus_heard("OK"))
    keys("Return")
    no_window(app, "Address Book :: KVX Demo")

    # F1: the help viewer, a dialog with the help file's text; Escape closes it.
    keys("F1")
    help_window = window(app, "dialog", "Address Book :: KVX Demo Help")
    check("KVX" in text_of(one(help_window, find(help_window, name="Help text")[0].getRoleName(), "Help text")),
          "the help viewer shows no help text")
    keys("Escape")
    no_window(app, "Address Book :: KVX Demo Help")

    keys("ctrl+q")
    check(proc.wait(timeout=20) == 0, "the address book ended with an error")


main(test)
