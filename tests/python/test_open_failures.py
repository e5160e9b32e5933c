"""Why an open failed, as the Python module and the kvx tool tell it, for
every case of tests/openfailures/cases.tsv (which the store's and the C
interface's test read too)."""
import fcntl
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

import kvx

CASES = pathlib.Path(__file__).resolve().parents[1] / "openfailures" / "cases.tsv"
TOOL = os.environ.get("KVX_TOOL")
NOBODY = 65534


def read_cases():
    cases = []
    for line in CASES.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        assert len(fields) == 10, line
        name, setup, open_, reason, file, c_status, words, py_class, tool_exit, tool_words = fields
        cases.append(dict(name=name, setup=setup, open=open_, reason=(reason, file), words=words,
                          py_class=py_class, tool_exit=int(tool_exit), tool_words=tool_words))
    return cases


class Setup:
    """A store's files in the state a case's setup names, at <folder>/s, as
    the C++ test makes them."""

    def __init__(self, folder, kind):
        self.base = os.path.join(folder, "s")
        self.held = None
        self.as_nobody = kind == "unreadable" and os.geteuid() == 0
        data, index = self.base + ".KVX", self.base + ".KVI"
        entry = b"k\0" + (0).to_bytes(4, "little") + (3).to_bytes(2, "little") + b"\0"
        if kind == "data-only":
            pathlib.Path(data).write_bytes(b"abc")
        elif kind == "index-only":
            pathlib.Path(index).write_bytes(b"\0")
        elif kind == "no-folder":
            self.base = os.path.join(folder, "nowhere", "s")
        elif kind in ("held", "unreadable"):
            pathlib.Path(data).write_bytes(b"abc")
            pathlib.Path(index).write_bytes(entry)
            os.chmod(folder, 0o755)
            if kind == "unreadable":
                os.chmod(data, 0)
            else:
                self.held = os.open(data, os.O_RDONLY)
                fcntl.flock(self.held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        elif kind == "folder-data":
            os.mkdir(data)
            pathlib.Path(index).write_bytes(b"\0")
        elif kind == "dangling-data":
            os.symlink("nothing-here", data)
        elif kind == "damaged":
            pathlib.Path(data).write_bytes(b"abc")
            pathlib.Path(index).write_bytes(b"k\0" + (0).to_bytes(4, "little") + (100).to_bytes(2, "little") + b"\0")
        else:
            assert kind == "empty", kind

    def close(self):
        if self.held is not None:
            os.close(self.held)


def module_says(case, base):
    """The class and message of the module's exception, as 'Class\\nmessage'."""
    try:
        kvx.Store(base, read_only=case["open"] == "read").close()
    except kvx.Error as e:
        assert e.errno is None  # as every error of the module: status tells
        return type(e).__name__ + "\n" + str(e)
    return "opened"


def in_child_as_nobody(observe):
    """What observe() gives, run as nobody in a child process."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        status = 1
        try:
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            os.write(w, observe().encode())
            status = 0
        finally:
            os._exit(status)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        out = f.read().decode()
    os.waitpid(pid, 0)
    return out


def tool_says(case, base, folder, as_nobody):
    command = [TOOL, "list", base] if case["open"] == "read" else [TOOL, "put", base, "key"]
    user = dict(user=NOBODY, group=NOBODY, extra_groups=[]) if as_nobody else {}
    if as_nobody:
        # The build may lie where nobody may not go (a checkout in /root): the
        # tool runs from a copy in the case's folder, which nobody may enter.
        command[0] = shutil.copy(TOOL, os.path.join(folder, "kvx-as-nobody"))
    run = subprocess.run(command, input=b"value", capture_output=True, cwd=folder, timeout=60, **user)
    return run.returncode, run.stderr.decode()


def test_the_module_and_the_tool_tell_each_reason_apart():
    cases = read_cases()
    said = []
    for case in cases:
        with tempfile.TemporaryDirectory() as folder:
            setup = Setup(folder, case["setup"])
            try:
                observe = lambda: module_says(case, setup.base)
                module = in_child_as_nobody(observe) if setup.as_nobody else observe()
                tool = tool_says(case, setup.base, folder, setup.as_nobody) if TOOL else None
            finally:
                setup.close()
        name = case["name"]
        assert module.split("\n")[0] == case["py_class"], (name, module)
        assert case["words"] in module, (name, module)
        if tool:
            assert tool[0] == case["tool_exit"], (name, tool)
            assert case["tool_words"] in tool[1], (name, tool)
        said.append((module, tool))
    # A case's words are found in no message of a case of another reason.
    for i, a in enumerate(cases):
        for j, b in enumerate(cases):
            if a["reason"] == b["reason"]:
                continue
            assert a["words"] not in said[j][0], (a["name"], b["name"])
            if said[j][1]:
                assert said[j][1][0] != a["tool_exit"] or a["tool_words"] not in said[j][1][1], (a["name"], b["name"])
    if not TOOL:
        pytest.skip("KVX_TOOL names no kvx tool: only the module was tried")
