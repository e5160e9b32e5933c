"""The animal browser read as a screen reader reads it: every control's role
and name, the labels of the edits, the navigator's buttons announced as the
arrow keys reach them, the picture named for the animal on every step, a
message box announced with its text, and the help viewer.

    browser_atspi.py KVXDEMO2 STORE-BASE KVX-TOOL   (inside session.sh)"""
import shutil
import sys

from screenreader import *

CONTROLS = [
    ("label", "Animals of the World"),
    ("push button", "Help"),
    ("panel", "Animal"),
    ("text", "Name"), ("text", "Size"), ("text", "Weight"), ("text", "Found in"),
    ("panel", "Navigator"),
    ("tool bar", "Animal navigator"),
    ("push button", "First animal"), ("push button", "Previous animal"),
    ("push button", "Next animal"), ("push button", "Last animal"),
    ("panel", "Commands"),
    ("push button", "Exit"),
]


def record(name, size, weight, found, picture):
    """An animal's item: four texts, each in its slot after its length, and the picture."""
    out = b""
    for text, slot in ((name, 11), (size, 3), (weight, 3), (found, 21)):
        data = text.encode("cp1252")
        out += (bytes([len(data)]) + data).ljust(slot, b"\0")
    return out + picture


def test():
    program, store, tool = sys.argv[1:4]
    for ext in (".KVX", ".KVI"):
        shutil.copy(store + ext, "kvxdemo2" + ext)
    animals = subprocess.run([tool, "list", "kvxdemo2"], capture_output=True, text=True, check=True).stdout.split("\n")
    first, second = animals[0], animals[1]
    # One more animal whose picture is no bitmap: showing it fails with a message.
    with open("zebra", "wb") as f:
        f.write(record("Zebra", "2", "3", "Africa", b"not a bitmap at all"))
    subprocess.run([tool, "put", "kvxdemo2", "Zebra", "zebra"], check=True)

    listen("focus:", "window:activate", "object:property-change:accessible-name",
           "object:property-change:accessible-description")
    proc = start(program)
    await_window(proc.pid)  # a start that fails says how
    app = application("KVX Demo #2")
    frame = window(app, "frame", "Animals")
    focus_window(proc.pid)

    for role, name in CONTROLS:
        one(frame, role, name)
    for name in ("Name", "Size", "Weight", "Found in"):
        check(label_for(one(frame, "label", name)) == [name], "the label %r names no edit" % name)
        check("read only" in states(one(frame, "text", name)), "the edit %r is not read as read-only" % name)
    check(text_of(one(frame, "text", "Name")) == first, "the first animal is not shown")
    pictures = find(frame, "image")
    check(len(pictures) == 1 and pictures[0].name == "Picture of " + first,
          "the picture is named %r" % [p.name for p in pictures])

    # The navigator has the focus; the arrow keys move it over the buttons,
    # each announced; Space steps, and the picture takes the new animal's name.
    forget()
    keys("Right", "Right")
    wait_for("the focus on the next button", lambda: focused(app) is not None and focused(app).name == "Next animal")
    check([who for kind, _, _, who, _ in heard if kind == "focus:"] == ["Previous animal", "Next animal"],
          "heard %r" % heard)
    keys("space")
    wait_for("the second animal", lambda: text_of(one(frame, "text", "Name")) == second)
    wait_for("the picture's name", lambda: find(frame, "image")[0].name == "Picture of " + second)
    check(any(kind == "object:property-change:accessible-name" and role == "image" for kind, _, role, _, _ in heard),
          "the change of the picture's name was not heard")
    check(one(frame, "push button", "Next animal").description == "Showing " + second,
          "the focused button does not tell which animal it brought")

    # The last animal's picture cannot be shown: a message box, announced
    # with its text; the texts of the animal stay.
    forget()
    keys("Right", "space")
    alert = window(app, "alert", "KVX Demo #2")
    said = [t for t in texts(alert) if t and t != "OK" and t != "KVX Demo #2"]
    check(any("Zebra" in t for t in said), "the message box says %r" % said)
    wait_for("the message box to be announced",
             lambda: any(kind == "window:activate" and role == "alert" for kind, _, role, _, _ in heard))
    keys("Return")
    no_window(app, "KVX Demo #2")
    check(text_of(one(frame, "text", "Name")) == "Zebra", "the texts of the last animal are not shown")
    check(all(p.name == "" for p in find(frame, "image")), "a picture that is not shown has a name")

    # F1: the help viewer, a dialog with its text; Escape closes it.
    keys("F1")
    help_window = window(app, "dialog", "KVX Demo #2 Help")
    check("Found in" in text_of(find(help_window, name="Help text")[0]), "the help viewer shows no help text")
    keys("Escape")
    no_window(app, "KVX Demo #2 Help")

    keys("alt+x")
    check(proc.wait(timeout=20) == 0, "the browser ended with an error")


main(test)
