"""Checks the README and every page under docs/: each relative link names a
file of the repository and, with #anchor, a heading of that file (as the
repository's web view makes anchors from headings); each page under docs/ is
reached from the README through links; each picture a page shows exists.

    python3 tests/docs/check_links.py REPOSITORY
Prints one line a broken link and exits with 1 when there is any.
"""

import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks, with inline code blanked."""
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, re.sub(r"`[^`]*`", "``", line)


def slug(heading):
    """The anchor the web view gives a heading: lower case, punctuation dropped,
    spaces as hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen, found = {}, set()
        with open(path, encoding="utf-8") as f:
            for _, line in prose_lines(f.read()):
                m = HEADING.match(line)
                if m:
                    base = slug(m.group(2))
                    n = seen.get(base, 0)
                    seen[base] = n + 1
                    found.add(base if n == 0 else f"{base}-{n}")
        cache[path] = found
    return cache[path]


def main():
    top = os.path.abspath(sys.argv[1])
    pages = [os.path.join(top, "README.md")]
    docs = os.path.join(top, "docs")
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    problems, links_to = [], {p: set() for p in pages}
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for number, line in prose_lines(text):
            for target in LINK.findall(line):
                where = f"{os.path.relpath(page, top)}:{number}: {target}"
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):   # http:, mailto: ...: not checked here
                    continue
                file_part, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
                if not path.startswith(top + os.sep) and path != top:
                    problems.append(f"{where}: points outside the repository")
                    continue
                if not os.path.exists(path):
                    problems.append(f"{where}: no such file")
                    continue
                if path in links_to:
                    links_to[page].add(path)
                if anchor:
                    if not path.endswith(".md"):
                        problems.append(f"{where}: an anchor into a file that is not a page")
                    elif anchor not in anchors(path):
                        problems.append(f"{where}: no heading gives the anchor #{anchor}")
    # Every page is reached from the README.
    reached, todo = set(), [pages[0]]
    while todo:
        p = todo.pop()
        if p in reached:
            continue
        reached.add(p)
        todo.extend(links_to.get(p, ()))
    for page in pages:
        if page not in reached:
            problems.append(f"{os.path.relpath(page, top)}: no link from the README or its pages leads here")
    for p in problems:
        print(p)
    print(f"{len(pages)} pages checked, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
