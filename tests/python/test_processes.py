"""Who may write a store: a child made by os.fork(), a store opened read-only,
the rights of a new store's files, and the exit status after a close at exit
that lost data."""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

import kvx
import kvx.dbm


def run_python(code, *args, env=None, as_nobody=False):
    command = [sys.executable, "-c", textwrap.dedent(code), *args]
    if as_nobody:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + command
    return subprocess.run(command, capture_output=True, text=True, env=env or os.environ, timeout=60)


def open_when_free(path, seconds=20):
    """Opens the store once no process holds it any more (a child holds its
    copy's lock until it ends)."""
    end = time.monotonic() + seconds
    while True:
        try:
            return kvx.open(path)
        except kvx.InUseError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


FORK = """
    import os, signal, sys, time, kvx
    how = sys.argv[2]
    s = kvx.open(sys.argv[1])
    s["Before fork"] = b"1"
    s.save()
    parent = os.getpid()
    read, write = os.pipe()
    if os.fork() == 0:
        os.close(write)
        try:
            s["In the child"] = b"x"
            print("the child changed the store", flush=True)
        except kvx.ReadOnlyError as e:
            assert "fork" in str(e), e
        assert s["before fork"] == b"1"
        os.read(read, 1)          # the parent has changed the store and saved or closed it
        if how == "killed":           # until the parent is dead
            while os.getppid() == parent and "State:\\tZ" not in open(f"/proc/{parent}/status").read():
                time.sleep(0.01)
        sys.exit(0)               # the exit handler closes the child's copy
    os.close(read)
    s["After fork"] = b"2"
    if how == "killed":
        s.save()
        os.write(write, b"g")
        os.kill(os.getpid(), signal.SIGKILL)
    s.close()
    os.write(write, b"g")
    os.wait()
"""


@pytest.mark.parametrize("how", ["closed", "killed"])
def test_a_forked_child_never_undoes_its_parents_work(tmp_path, how):
    done = run_python(FORK, str(tmp_path / "s"), how)
    assert done.stdout == "" and "Traceback" not in done.stderr, done.stderr
    assert done.returncode == (-signal.SIGKILL if how == "killed" else 0), done.stderr
    with open_when_free(tmp_path / "s") as s:
        assert dict(s) == {"After fork": b"2", "Before fork": b"1"}


def test_a_new_stores_files_have_their_rights_from_their_create(tmp_path):
    """The rights are those of the create itself: a chmod afterwards leaves a
    moment when another user may open the file and read what comes later."""
    for mode in (0o1000, -1):
        with pytest.raises(ValueError, match="mode"):
            kvx.open(tmp_path / "odd", mode=mode)
    assert os.listdir(tmp_path) == []
    shim = os.environ.get("KVX_SYNC_SHIM")
    if not shim:
        pytest.skip("the build has no library to watch the file calls (a sanitizer build)")
    log = tmp_path / "calls.log"
    folder = tmp_path / "stores"
    folder.mkdir()
    env = dict(os.environ, LD_PRELOAD=shim, KVX_SHIM_DIR=str(folder), KVX_SHIM_LOG=str(log), KVX_SHIM_OPENS="1")
    done = run_python("""
        import os, sys, kvx, kvx.dbm
        os.umask(0o022)
        with kvx.dbm.open(sys.argv[1] + "/db", "c", 0o600) as db:
            db["PIN"] = "SECRET-PIN-1234"
        with kvx.open(sys.argv[1] + "/plain", mode=0o640) as s:
            s["k"] = b"v"
    """, str(folder), env=env)
    assert done.returncode == 0, done.stderr
    lines = [line.replace(str(folder) + "/", "") for line in log.read_text().splitlines()]
    creates = {line.split()[1]: line.split()[2] for line in lines if line.startswith("create ")}
    assert creates["db.KVX"] == creates["db.KVI"] == "0600", lines
    assert creates["plain.KVX"] == creates["plain.KVI"] == "0640", lines
    assert all(mode == "0600" for name, mode in creates.items() if ".new-" in name), lines
    chmods = [line for line in lines if line.startswith("chmod ")]
    assert all(line.split()[2] in ("0600", "0640") for line in chmods), chmods
    assert not [line for line in chmods if ".new-" not in line], "a file was made first and closed to others after"
    for name in ("db.KVX", "db.KVI"):
        assert stat.S_IMODE(os.stat(folder / name).st_mode) == 0o600


@pytest.fixture
def shared_folder():
    """A folder another user may look into (pytest's own are closed to others)."""
    folder = tempfile.mkdtemp(prefix="kvx-read-only-")
    os.chmod(folder, 0o755)
    yield folder
    os.chmod(folder, 0o755)
    shutil.rmtree(folder)


READ = """
    import os, sys, kvx, kvx.dbm
    base = sys.argv[1] + "/s"
    with kvx.dbm.open(base, "r") as db:
        assert db.keys() == [b"a", b"b"], db.keys()
        try:
            db["c"] = b"3"
            print("changed")
        except kvx.dbm.error:
            pass
    with kvx.open(base, read_only=True) as s:
        assert s["A"] == b"1" and s.read_only
        try:
            s.read_only = False
            print("made writable")
        except kvx.ReadOnlyError:
            pass
    try:
        kvx.open(sys.argv[1] + "/none", read_only=True)
        print("opened a store that is not there")
    except kvx.Error as e:
        assert "no such store" in str(e), e
    print("read")
"""


def test_read_only_opens_read_0444_files_in_a_read_only_folder_and_write_nothing(shared_folder):
    with kvx.open(os.path.join(shared_folder, "s")) as s:
        s["a"], s["b"] = b"1", b"2"
        s.save()                   # an index a close would write afresh
        s["b"] = b"2"
    for name in ("s.KVX", "s.KVI"):
        os.chmod(os.path.join(shared_folder, name), 0o444)
    os.chmod(shared_folder, 0o555)
    before = {name: os.stat(os.path.join(shared_folder, name)) for name in os.listdir(shared_folder)}
    as_nobody = os.geteuid() == 0  # root passes every mode bit: the check runs as nobody
    if as_nobody:
        if not shutil.which("setpriv"):
            pytest.skip("running as root, and setpriv is missing to run the check as another user")
        if run_python("import kvx", as_nobody=True).returncode != 0:
            pytest.skip("nobody cannot read the module built here")
    done = run_python(READ, shared_folder, as_nobody=as_nobody)
    assert done.returncode == 0 and done.stdout == "read\n", done.stdout + done.stderr
    after = {name: os.stat(os.path.join(shared_folder, name)) for name in os.listdir(shared_folder)}
    assert sorted(after) == sorted(before)
    for name in before:
        assert (after[name].st_ino, after[name].st_mtime_ns) == (before[name].st_ino, before[name].st_mtime_ns)


def test_a_read_only_open_opens_nothing_for_writing(tmp_path):
    """For root too, whom mode bits do not stop: the open flags tell."""
    shim = os.environ.get("KVX_SYNC_SHIM")
    if not shim:
        pytest.skip("the build has no library to watch the file calls (a sanitizer build)")
    with kvx.open(tmp_path / "s") as s:
        s["a"] = b"1"
    log = tmp_path / "calls.log"
    env = dict(os.environ, LD_PRELOAD=shim, KVX_SHIM_DIR=str(tmp_path), KVX_SHIM_LOG=str(log), KVX_SHIM_OPENS="1")
    done = run_python("""
        import sys, kvx, kvx.dbm
        with kvx.dbm.open(sys.argv[1], "r") as db:
            assert db[b"a"] == b"1"
        with kvx.open(sys.argv[1], read_only=True) as s:
            assert len(s) == 1
    """, str(tmp_path / "s"), env=env)
    assert done.returncode == 0, done.stderr
    assert log.read_text() == ""


def test_a_close_at_exit_that_loses_data_ends_the_program_with_status_1(tmp_path):
    done = run_python("""
        import kvx, resource, signal, sys
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        s = kvx.open(sys.argv[1])
        s["saved"] = b"v"
        s.save()
        for i in range(300):
            s[f"key {i:04d} " + "x" * 100] = b"v"
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        print("the end of the program")
    """, str(tmp_path / "full"))
    assert done.returncode == 1, done.stderr
    assert done.stdout == "the end of the program\n"
    assert "could not be closed at exit" in done.stderr and "since its last save is lost" in done.stderr, done.stderr
    assert "full.kvx" in done.stderr and "Traceback" not in done.stderr, done.stderr
    with kvx.open(tmp_path / "full") as s:
        assert list(s) == ["saved"]
