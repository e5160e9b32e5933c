"""What the end-to-end tests need to use a program as a screen reader's user
does: its accessibility tree read over AT-SPI (pyatspi), the events a screen
reader hears, and keys pressed with xdotool.  Run inside session.sh."""
import os
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def check(condition, message):
    if not condition:
        fail(message)


def wait_for(what, probe, timeout=15.0):
    """The first true result of probe(), tried until timeout seconds pass."""
    end = time.monotonic() + timeout
    while True:
        pump()
        try:
            result = probe()
        except Exception:  # the tree changes under us while a window opens
            result = None
        if result:
            return result
        if time.monotonic() > end:
            if os.environ.get("KVX_A11Y_VERBOSE"):
                print("heard:", *heard, sep="\n  ", file=sys.stderr)
            fail("timed out waiting for " + what)
        time.sleep(0.1)


# ---------------------------------------------------------------------------
# Events, as a screen reader hears them

heard = []
last_focus = [None]


def _listen(event):
    try:
        source = event.source
        if event.type == "focus:":
            last_focus[0] = source
        heard.append((event.type, event.detail1, source.getRoleName(), source.name or "",
                      event.any_data if isinstance(event.any_data, str) else ""))
    except Exception:
        pass


def listen(*kinds):
    """Hears events of these kinds from now on; focus events are always heard."""
    pyatspi.Registry.registerEventListener(_listen, *kinds)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def forget():
    pump()
    heard.clear()


# ---------------------------------------------------------------------------
# The tree

def application(name, timeout=20.0):
    pyatspi.Registry.registerEventListener(_listen, "focus:")
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        return None
    return wait_for("the application " + repr(name) + " on the accessibility bus", probe, timeout)


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def showing(node):
    return "showing" in states(node)


def find(root, role=None, name=None, only_showing=True):
    """The descendants of root with that role name and accessible name."""
    return [n for n in descendants(root)
            if (role is None or n.getRoleName() == role) and (name is None or n.name == name)
            and (not only_showing or showing(n))]


def one(root, role, name):
    found = find(root, role, name)
    check(len(found) == 1, "expected one %s named %r, found %d" % (role, name, len(found)))
    return found[0]


def window(app, role, name, timeout=15.0):
    return wait_for("the %s %r" % (role, name),
                    lambda: next((w for w in children(app) if w.getRoleName() == role and w.name == name
                                  and showing(w)), None), timeout)


def no_window(app, name, timeout=15.0):
    wait_for("the window %r to close" % name,
             lambda: not any(w.name == name and showing(w) for w in children(app)), timeout)


def focused(app):
    """The object that has the keyboard focus, as the screen reader would name it:
    the last one announced, else the one the tree says is focused."""
    pump()
    if last_focus[0] is not None:
        try:
            node = last_focus[0]
            # A list tells of its current entry also while it has no focus.
            holder = node.parent if node.getRoleName() == "list item" else node
            if "focused" in states(holder):
                return node
        except Exception:
            pass
    found = None
    for node in descendants(app):  # the innermost: a bar that has the focus for its buttons tells which
        if {"focused", "focusable", "showing"} <= states(node):
            found = node
    return found


def texts(node):
    """The names of node and everything in it."""
    return [node.name] + [n.name for n in descendants(node)]


def related(node, kind):
    """The names of the objects node stands in that relation to."""
    for relation in node.getRelationSet():
        if relation.getRelationType() == kind:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def label_for(label):
    return related(label, pyatspi.RELATION_LABEL_FOR)


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


# ---------------------------------------------------------------------------
# Keys

def tab_to(app, name, most=20, back=False):
    """Presses Tab (Shift+Tab when back) until the control named name has the focus."""
    for _ in range(most):
        now = focused(app)
        # In a list the focus is on its current entry.
        if now is not None and (now.name == name or (now.getRoleName() == "list item" and now.parent.name == name)):
            return now
        keys("shift+Tab" if back else "Tab")
    fail("Tab never reached %r (the focus is on %r)" % (name, focused(app) and focused(app).name))

def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60"] + list(names), check=True)
    time.sleep(0.15)
    pump()


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
    time.sleep(0.3)
    pump()


def await_window(pid, timeout=60.0):
    """The first visible window of the program pid, waited for.  A program
    that ends first is reported with its exit status, and one that shows
    nothing in time with where each of its threads waits (gdb), so that a
    start that hangs says where."""
    proc = next((p for p in started if p.pid == pid), None)
    end = time.monotonic() + timeout
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        if proc is not None and proc.poll() is not None:
            fail("the program ended before its window appeared, status %d" % proc.returncode)
        if time.monotonic() > end:
            where = ""
            if shutil.which("gdb"):
                bt = subprocess.run(["timeout", "60", "gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                                    capture_output=True, text=True).stdout
                where = "\nwhere its threads wait:\n" + "\n".join(
                    line for line in bt.splitlines() if line.startswith(("#", "Thread")))
            fail("no window of the program appeared in %d s%s" % (timeout, where))
        time.sleep(0.1)


def focus_window(pid):
    """Gives the keyboard to the first window of the program pid."""
    found = await_window(pid)
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowfocus", "--sync", found], check=True)
    time.sleep(0.3)
    return found


started = []


def start(program, *arguments):
    proc = subprocess.Popen([program] + list(arguments), stdout=sys.stdout, stderr=sys.stderr)
    started.append(proc)
    return proc


def main(test):
    """Runs test(), and reports what failed as a test does."""
    try:
        test()
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        sys.exit(1)
    finally:
        for proc in started:
            if proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=10)
    print(os.path.basename(sys.argv[0]) + ": passed")
