"""The animal browser used with the keyboard alone: the navigator's four
commands by its arrow keys and Space, Tab round the window, help by F1 and
Escape, and Exit by its access key, checked by what the window shows (read
over AT-SPI), by the temporary files left (none) and by the store (unchanged).

    browser_keys.py KVXDEMO2 STORE-BASE KVX-TOOL   (inside session.sh)"""
import filecmp
import shutil
import sys

from screenreader import *


def test():
    program, store, tool = sys.argv[1:4]
    for ext in (".KVX", ".KVI"):
        shutil.copy(store + ext, "kvxdemo2" + ext)
    animals = subprocess.run([tool, "list", "kvxdemo2"], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    proc = start(program)
    await_window(proc.pid)  # a start that fails says how
    app = application("KVX Demo #2")
    frame = window(app, "frame", "Animals")
    focus_window(proc.pid)
    name = one(frame, "text", "Name")

    def shows(animal):
        wait_for("the animal %r" % animal, lambda: text_of(name) == animal)

    def focus_on(control):
        wait_for("the focus on %r" % control, lambda: focused(app) is not None and focused(app).name == control)

    # The navigator has the focus at the start, on its first button.
    shows(animals[0])
    focus_on("First animal")
    keys("Right", "Right", "space")          # Next
    shows(animals[1])
    keys("space")
    shows(animals[2])
    keys("Left", "space")                    # Previous
    shows(animals[1])
    keys("Left", "space")                    # First
    shows(animals[0])
    keys("Right", "space")                   # Previous at the first animal: it stays
    time.sleep(0.3)
    shows(animals[0])
    keys("Right", "Right", "space")          # Last
    shows(animals[-1])
    keys("Right", "space")                   # Right stops at the last button
    shows(animals[-1])

    # Tab goes round the window: the edits, Exit, and back to the navigator.
    for control in ("Name", "Size", "Weight", "Found in", "Exit"):
        keys("Tab")
        focus_on(control)
    keys("Tab")
    focus_on("Last animal")
    keys("shift+Tab")
    focus_on("Exit")

    keys("F1")
    window(app, "dialog", "KVX Demo #2 Help")
    keys("Escape")
    no_window(app, "KVX Demo #2 Help")

    keys("alt+x")
    check(proc.wait(timeout=20) == 0, "the browser ended with an error")
    left = os.listdir(os.environ["TMPDIR"])
    check(left == [], "temporary files left: %r" % left)
    for ext in (".KVX", ".KVI"):
        check(filecmp.cmp(store + ext, "kvxdemo2" + ext, shallow=False), "the browser changed kvxdemo2" + ext)


main(test)
