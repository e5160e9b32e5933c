"""The address book used with the keyboard alone: every command of its menus
(by their access keys and their shortcuts) and of its form (reached by Tab)
run without the mouse, checked by what each did, in the window and in the
store it wrote.  The window is read over AT-SPI; only keys drive it.

    addressbook_keys.py KVXDEMO1 KVX-TOOL   (inside session.sh)"""
import sys

from screenreader import *

TITLE = "KVX Demo Address Book"


def answer_message(app):
    """Closes with Return the message box that a command ends with, once it
    has come (a slow machine may show it well after the command's work)."""
    window(app, "alert", "Address Book :: KVX Demo")
    keys("Return")
    no_window(app, "Address Book :: KVX Demo")


def test():
    program, tool = sys.argv[1:3]
    book = os.path.join(os.getcwd(), "book")
    proc = start(program)
    await_window(proc.pid)  # a start that fails says how
    app = application("Address Book :: KVX Demo")
    frame = window(app, "frame", TITLE)
    focus_window(proc.pid)

    fields = {name: one(frame, "text", name) for name in ("Name and address", "Home phone")}
    browse = one(frame, "list", "Browse list")

    def field(name):
        return text_of(fields[name])

    def listed():
        return [item.name for item in children(browse) if item.name]

    def wait_listed(keys_wanted):
        try:
            wait_for("the browse list", lambda: listed() == keys_wanted)
        except Failure:
            fail("the browse list shows %r, not %r" % (listed(), keys_wanted))

    # File New by its shortcut: the save dialog, typed into.
    keys("ctrl+n")
    window(app, "dialog", "Name of New Address File")
    type_text(book)
    keys("Return")
    window(app, "frame", TITLE + " - book.kvx")
    check(os.path.exists(book + ".KVX") and os.path.exists(book + ".KVI"), "File New made no store")
    empty_index = os.path.getsize(book + ".KVI")

    # A card typed in field by field, Person ticked with Space, added with Add.
    tab_to(app, "Name and address")
    type_text("Ann Lee")
    keys("Return")
    type_text("2 Mill Lane")
    person = tab_to(app, "Person")
    keys("space")
    wait_for("Person ticked", lambda: "checked" in states(person))
    tab_to(app, "Home phone")
    type_text("555 0101")
    tab_to(app, "Add")
    keys("space")
    wait_listed(["Lee, Ann"])

    # Clear empties the card and gives the memo the keyboard.
    for name, phone in (("John Smith", "555 1234"), ("Mary Jones", None)):
        tab_to(app, "Clear")
        keys("space")
        wait_for("a cleared card", lambda: field("Name and address") == "" and field("Home phone") == "")
        wait_for("the focus in the memo", lambda: focused(app).name == "Name and address")
        type_text(name)
        if phone:
            tab_to(app, "Home phone")
            type_text(phone)
        tab_to(app, "Add")
        keys("space")
    wait_listed(["Jones, Mary", "Lee, Ann", "Smith, John"])

    # The browse list by its keys: the entry chosen shows its card; Delete removes it.
    tab_to(app, "Browse list")
    keys("End")
    wait_for("John's card", lambda: field("Name and address") == "John Smith")
    keys("Home")
    wait_for("Mary's card", lambda: field("Name and address") == "Mary Jones")
    # Backwards: leaving the filter box on the way would refill the list, and
    # a refilled list has no entry selected.
    tab_to(app, "Delete", back=True)
    keys("space")
    wait_for("the card after Mary's", lambda: field("Name and address").startswith("Ann Lee"))
    wait_listed(["Lee, Ann", "Smith, John"])

    # The filter takes effect when the keyboard leaves it.
    tab_to(app, "Filter")
    type_text("Sm>")
    keys("Tab")
    wait_listed(["Smith, John"])
    tab_to(app, "Filter")
    keys("ctrl+a", "BackSpace", "Tab")
    wait_listed(["Lee, Ann", "Smith, John"])

    # File Save through the menu's access keys writes the index.
    keys("alt+f")
    wait_for("the File menu with Save", lambda: find(app, "menu item", "Save"))
    keys("s")
    wait_for("the saved index", lambda: os.path.getsize(book + ".KVI") > empty_index)

    # File Close by its shortcut; File Open by its own, which shows the first card.
    keys("ctrl+w")
    window(app, "frame", TITLE)
    wait_listed([])
    keys("ctrl+o")
    window(app, "dialog", "Address File to Open")
    type_text(book)
    keys("Return")
    window(app, "frame", TITLE + " - book.kvx")
    wait_listed(["Lee, Ann", "Smith, John"])
    wait_for("Ann's card", lambda: field("Name and address").startswith("Ann Lee")
             and field("Home phone") == "555 0101")
    keys("ctrl+s")

    # Help by F1, and by opening the Help menu; Escape closes the viewer.
    keys("F1")
    window(app, "dialog", "Address Book :: KVX Demo Help")
    keys("Escape")
    no_window(app, "Address Book :: KVX Demo Help")
    keys("alt+h")
    window(app, "dialog", "Address Book :: KVX Demo Help")
    keys("Escape", "Escape")  # the menu, then the menu bar; the viewer stays open

    # The vCard commands by their access keys: the cards written to a vCard
    # file, then read into a new address file.
    keys("alt+f")
    wait_for("the File menu with Export vCard...", lambda: find(app, "menu item", "Export vCard..."))
    keys("e")
    window(app, "dialog", "Name of vCard File to Export")
    type_text(book + ".vcf")
    keys("Return")
    wait_for("the vCard file", lambda: os.path.exists(book + ".vcf") and b"Ann Lee" in open(book + ".vcf", "rb").read())
    answer_message(app)
    keys("ctrl+n")
    window(app, "dialog", "Name of New Address File")
    type_text(book + "2")
    keys("Return")
    window(app, "frame", TITLE + " - book2.kvx")
    keys("alt+f")
    wait_for("the File menu with Import vCard...", lambda: find(app, "menu item", "Import vCard..."))
    keys("i")
    window(app, "dialog", "vCard File to Import")
    type_text(book + ".vcf")
    keys("Return")
    answer_message(app)
    wait_listed(["Lee, Ann", "Smith, John"])

    # File Exit through the menu (the help viewer goes with the program).
    keys("alt+f")
    wait_for("the File menu with Exit", lambda: find(app, "menu item", "Exit"))
    keys("x")
    check(proc.wait(timeout=20) == 0, "the address book ended with an error")

    listing = subprocess.run([tool, "list", book], capture_output=True, text=True, check=True).stdout
    check(listing == "Lee, Ann\nSmith, John\n", "the store holds %r" % listing)
    ann = subprocess.run([tool, "get", book, "Lee, Ann"], capture_output=True, check=True).stdout
    check(ann == b"Ann Lee\r\n2 Mill Lane\0Y\0" b"555 0101\0\0\0\0", "Ann's card holds %r" % ann)
    john = subprocess.run([tool, "get", book, "Smith, John"], capture_output=True, check=True).stdout
    check(john == b"John Smith\0Y\0" b"555 1234\0\0\0\0", "John's card holds %r" % john)
    imported = subprocess.run([tool, "list", book + "2"], capture_output=True, text=True, check=True).stdout
    check(imported == "Lee, Ann\nSmith, John\n", "the imported store holds %r" % imported)


main(test)
