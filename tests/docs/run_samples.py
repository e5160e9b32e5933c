"""Runs the code samples of the README and of every page under docs/, so that
none goes stale.

A fenced block is run by its language, each page's blocks in order in one
fresh folder (so that a later block may use what an earlier one made):
  cpp     a whole program, compiled as it stands against the store library
          (a sample that includes a Qt header or the navigator's, against Qt
          Widgets and the navigator's library too, and run offscreen) and run
  c       a whole program, compiled against the C interface and run
  python  run by the Python the module is built for, the module on its path
  sh      run by bash -e, the kvx tool first on PATH
A block whose line before it is <!-- from PATH --> is not run: each of its
lines must stand, in order, in that file of the repository (which the tests
build or run). <!-- not run: REASON --> skips the next block. Blocks without
a language, and text, diff or ini blocks, are not code.

    python3 run_samples.py --source DIR --cxx C++ --cc CC --include DIRS \\
        --kvx LIB --kvx-c LIB --kvxnav LIB --tool KVX --python PYTHON --python-path DIR
(DIRS separated by "|").  Prints a line a sample and exits with 1 when any
failed.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(\s*)(```|~~~)\s*([\w+-]*)\s*$")
MARK = re.compile(r"^\s*<!--\s*(from|not run:)\s*(.*?)\s*-->\s*$")
NOT_CODE = {"", "text", "diff", "ini", "console-output", "none"}


def blocks(path):
    """(line number, language, code, mark, mark argument) of each fenced block."""
    lines = open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, lang = m.groups()
        start, body = i + 1, []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
            i += 1
        j = start - 2
        while j >= 0 and not lines[j].strip():
            j -= 1
        mark = MARK.match(lines[j]) if j >= 0 else None
        yield start, lang, "\n".join(body) + "\n", mark.group(1) if mark else None, mark.group(2) if mark else None
        i += 1


def whole_program(code, lang):
    """The code as it stands; a reader copies a sample whole, so it must be a program."""
    if not re.search(r"\bmain\s*\(", code):
        raise RuntimeError(f"a {lang} sample has no main(): show a whole program, as a reader would build it")
    return code


def run(cmd, cwd, env=None, what=""):
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"{what} exited with {r.returncode}:\n{r.stdout}")
    return r.stdout


def main():
    p = argparse.ArgumentParser()
    for name in ("source", "cxx", "cc", "include", "kvx", "kvx-c", "kvxnav", "tool", "python", "python-path"):
        p.add_argument("--" + name, default="")
    a = p.parse_args()
    top = os.path.abspath(a.source)
    includes = [f"-I{d}" for d in a.include.split("|") if d]
    pages = [os.path.join(top, "README.md")]
    if os.path.isdir(os.path.join(top, "docs")):
        pages += sorted(os.path.join(top, "docs", n) for n in os.listdir(os.path.join(top, "docs")) if n.endswith(".md"))
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(a.tool) + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = a.python_path
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["KVX_SOURCE"] = top
    failed = ran = 0
    for page in pages:
        rel = os.path.relpath(page, top)
        with tempfile.TemporaryDirectory(prefix="kvx-samples-") as work:
            for n, (line, lang, code, mark, arg) in enumerate(blocks(page)):
                where = f"{rel}:{line}"
                try:
                    if mark == "not run:":
                        print(f"skipped {where} ({lang or 'text'}): {arg}")
                        continue
                    if mark == "from":
                        text = open(os.path.join(top, arg), encoding="utf-8").read()
                        at = 0
                        for l in (l.strip() for l in code.splitlines()):
                            if not l:
                                continue
                            found = text.find(l, at)
                            if found < 0:
                                raise RuntimeError(f"the line {l!r} does not stand (in order) in {arg}")
                            at = found + len(l)
                        print(f"ok {where}: as in {arg}")
                        ran += 1
                        continue
                    if lang in NOT_CODE:
                        continue
                    if lang == "cpp":
                        src = os.path.join(work, f"sample{n}.cpp")
                        open(src, "w", encoding="utf-8").write(whole_program(code, "C++"))
                        exe = os.path.join(work, f"sample{n}")
                        libs, run_env = [a.kvx], env
                        if re.search(r"#include\s*[<\"](Q|kvx/KVXNavigator|kvx/KVXListModel|KVXNavigator|KVXListModel)", code):
                            # A Qt sample: the navigator's library and Qt Widgets, run offscreen.
                            if not a.kvxnav:
                                print(f"skipped {where} ({lang}): the navigator bar is not built here")
                                continue
                            qt = run(["pkg-config", "--cflags", "--libs", "Qt6Widgets"], work, what="pkg-config").split()
                            libs = ["-fPIC", a.kvxnav, a.kvx, *qt]
                            run_env = dict(env, QT_QPA_PLATFORM="offscreen")
                        rpath = [f"-Wl,-rpath,{os.path.dirname(l)}" for l in libs if l.endswith(".so") or ".so." in l]
                        run([a.cxx, "-std=c++17", *includes, src, *libs, *rpath, "-o", exe], work, what="compiling")
                        run([exe], work, run_env, what="the sample")
                    elif lang == "c":
                        src = os.path.join(work, f"sample{n}.c")
                        open(src, "w", encoding="utf-8").write(whole_program(code, "C"))
                        exe = os.path.join(work, f"sample{n}")
                        lib = os.path.dirname(a.kvx_c)
                        run([a.cc, "-std=c99", *includes, src, a.kvx_c, f"-Wl,-rpath,{lib}", "-o", exe], work, what="compiling")
                        run([exe], work, env, what="the sample")
                    elif lang == "python":
                        if not a.python_path:
                            print(f"skipped {where} (python): the module is not built here")
                            continue
                        run([a.python, "-c", code], work, env, what="the sample")
                    elif lang in ("sh", "bash", "shell"):
                        run(["bash", "-e", "-o", "pipefail", "-c", code], work, env, what="the commands")
                    else:
                        raise RuntimeError(f"a block of the language {lang!r}: mark it <!-- not run: why --> or "
                                           "<!-- from FILE -->, or give it a language this runner runs")
                    print(f"ok {where} ({lang})")
                    ran += 1
                except Exception as e:  # noqa: BLE001 - every failure is reported the same way
                    failed += 1
                    print(f"FAILED {where} ({lang}): {e}")
    print(f"{ran} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
