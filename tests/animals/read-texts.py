"""Reads the animal browser's four text boxes as a screen reader does, over
the accessibility bus (AT-SPI), for browser-end-to-end.sh.

    /usr/bin/python3 read-texts.py PID

For each line read from standard input it prints one line: the texts of the
boxes of the program with process PID, top to bottom (name, size, weight,
where found), separated by tabs; or "-" while the program is not (yet) on
the bus.
"""
import sys

import pyatspi


def boxes(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        found = []
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                if node.getRole() == pyatspi.ROLE_TEXT or node.getRole() == pyatspi.ROLE_ENTRY:
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    found.append((box.y, box.x, node.queryText().getText(0, -1)))
                stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:
                continue
        return [text for _, _, text in sorted(found)]
    return None


def main():
    pid = int(sys.argv[1])
    for _ in sys.stdin:
        texts = boxes(pid)
        print("\t".join(texts) if texts else "-", flush=True)


if __name__ == "__main__":
    main()
