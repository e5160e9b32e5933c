"""How stores end: collected in a cycle, left open at exit, a failed close,
and what must not leak or be cut short on the way."""

import ctypes
import gc
import os
import subprocess
import sys
import textwrap
import threading
import warnings
import weakref

import pytest

import kvx
import kvx.dbm


def run_python(code, *args):
    """Runs code in a new interpreter with ResourceWarnings shown."""
    return subprocess.run([sys.executable, "-W", "always::ResourceWarning", "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=True, env=os.environ, timeout=60)


class Watcher:
    def __init__(self, store):
        self.store = store
        self.seen = []

    def report(self, percent, kind):
        self.seen.append((kind, percent, len(self.store)))


def left_open(path, how):
    """Opens a store whose progress callback refers to it, and leaves it."""
    s = kvx.open(path)
    if how == "closure":
        s.progress = lambda percent, kind: len(s)
    else:
        s.progress = Watcher(s).report
    for i in range(50):
        s[f"k{i}"] = b"v" * i
    return weakref.ref(s)


@pytest.mark.parametrize("how", ["closure", "bound method"])
def test_a_store_whose_callback_refers_to_it_is_collected_and_closed(tmp_path, how):
    path = tmp_path / "cycle"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        gone = left_open(path, how)
        assert gone() is not None                    # held by the cycle alone
        gc.collect()
    assert gone() is None
    assert any(issubclass(w.category, ResourceWarning) and "unclosed store" in str(w.message) for w in caught)
    with kvx.open(path) as again:                    # not held any more, and every item is there
        assert len(again) == 50 and again["k49"] == b"v" * 49


def test_stores_left_open_at_exit_are_closed_with_their_index(tmp_path):
    done = run_python("""
        import sys, kvx, kvx.dbm
        plain = kvx.open(sys.argv[1] + "/plain")
        plain["a"] = b"1"
        cycle = kvx.open(sys.argv[1] + "/cycle")
        cycle.progress = lambda p, k: cycle
        for i in range(100):
            cycle[f"k{i}"] = b"x"
        db = kvx.dbm.open(sys.argv[1] + "/db", "c")
        db[b"key"] = b"value"
        import shelve
        shelf = shelve.Shelf(kvx.dbm.open(sys.argv[1] + "/shelf", "c"))
        shelf["point"] = (1, 2)
        shelf.sync()
        # A thread still running at the end keeps what it holds from ever
        # being freed.
        import threading, time
        held = kvx.open(sys.argv[1] + "/held")
        held["t"] = b"1"
        threading.Thread(target=lambda s=held: time.sleep(60), daemon=True).start()
        del held
        sys.exit(0)
    """, str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert done.stderr.count("ResourceWarning: unclosed store") >= 3, done.stderr
    with kvx.open(tmp_path / "plain") as s:
        assert dict(s) == {"a": b"1"}
    with kvx.open(tmp_path / "cycle") as s:
        assert len(s) == 100
    with kvx.dbm.open(tmp_path / "db") as db:
        assert db.keys() == [b"key"]
    with kvx.open(tmp_path / "held") as s:
        assert dict(s) == {"t": b"1"}


def test_a_failed_index_write_on_close_raises(tmp_path):
    """The file size limit stands for a full disk: the index cannot be
    written, and save() and close() say so; the index file keeps what the last
    save wrote."""
    done = run_python("""
        import kvx, resource, signal, sys
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        s = kvx.open(sys.argv[1])
        for i in range(10):
            s[f"saved {i}"] = b"v"
        s.save()
        for i in range(300):
            s[f"key {i:04d} " + "x" * 100] = b"v"
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        for call in (s.save, s.close):
            try:
                call()
                print(call.__name__, "went well")
            except kvx.Error as e:
                print(call.__name__, "raised", type(e).__name__, e.status, e)
        print("closed" if s.closed else "open")
    """, str(tmp_path / "full"))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("save raised Error 6 ") and lines[1].startswith("close raised Error 6 "), lines
    assert "could not be written" in lines[1] and lines[2] == "closed"
    with kvx.open(tmp_path / "full") as s:
        assert sorted(s) == [f"saved {i}" for i in range(10)]


def test_a_path_with_a_zero_character_is_refused(tmp_path):
    for path in (str(tmp_path / "victim") + "\0../../elsewhere", os.fsencode(tmp_path / "victim") + b"\0x"):
        with pytest.raises(ValueError, match="embedded null byte"):
            kvx.open(path)
        with pytest.raises(ValueError, match="embedded null byte"):
            kvx.dbm.open(path, "c")
    assert os.listdir(tmp_path) == [] and not os.path.exists(tmp_path.parent.parent / "elsewhere.KVX")


class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def allocated():
    """Bytes that malloc has handed out and not had back."""
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("the C library has no mallinfo2")
    libc.mallinfo2.restype = Mallinfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def test_a_callback_that_raises_while_keys_are_listed_leaks_nothing(tmp_path):
    with kvx.open(tmp_path / "listed") as s:
        for i in range(2000):
            s[f"{i:05d} " + "k" * 200] = b""

        def failing(percent, kind):
            raise RuntimeError("stop")

        s.progress = failing
        for _ in range(5):                           # what the first rounds allocate for good
            with pytest.raises(RuntimeError):
                list(s.keys("<>"))
        before = allocated()
        for _ in range(50):                          # each round lists 2000 keys of 206 bytes
            with pytest.raises(RuntimeError):
                list(s.keys("<>"))
        assert allocated() - before < 2_000_000
        s.progress = None


def test_threads_share_a_store(tmp_path):
    """Every thread reads and changes the same store at once; each read must
    give the bytes of its own key.  Without the store's lock two threads are
    inside the same C store together, and reads give other keys' bytes."""
    store = kvx.open(tmp_path / "threads")
    for i in range(200):
        store[f"k{i}"] = bytes([i]) * (i * 50 + 1)
    errors = []
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    start = threading.Barrier(8)

    def worker(n):
        try:
            start.wait()
            for round in range(300):
                i = (n * 37 + round * 11) % 200
                item = store[f"K{i}"]
                if item != bytes([i]) * (i * 50 + 1):
                    errors.append(f"k{i} read as {len(item)} bytes of {item[:1]!r}")
                    return
                own = f"thread {n} {round % 20}"
                store[own] = own.encode() * (round % 50)
                if store.get(own) != own.encode() * (round % 50):
                    errors.append(f"{own} read back wrong")
                    return
                if round % 3 == 0:
                    del store[own]
        except Exception as e:  # noqa: BLE001
            errors.append(repr(e))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old_interval)
    assert errors == []
    assert all(store[f"k{i}"] == bytes([i]) * (i * 50 + 1) for i in range(200))
    store.close()


@pytest.mark.parametrize("look", [lambda s: s["k1"], lambda s: s.get("k1"), lambda s: "k1" in s,
                                  lambda s: s[b"k1"]], ids=["index", "get", "in", "bytes key"])
def test_a_lookup_waits_for_another_thread_inside_the_store(tmp_path, look):
    """A lookup takes no lock while no thread holds the store's; while one
    does (here: stopped in its progress callback, in the middle of a save),
    a lookup from another thread waits until that thread is done."""
    store = kvx.open(tmp_path / "waits")
    store["k1"] = b"v"
    inside, go_on = threading.Event(), threading.Event()
    order = []

    def progress(percent, kind):
        if kind == "saving" and not inside.is_set():
            inside.set()
            go_on.wait(10)
            order.append("save done")

    def saver():
        store["k2"] = b"w"
        store.progress = progress
        store.save()

    def looker():
        order.append(("looked up", look(store)))

    a = threading.Thread(target=saver)
    a.start()
    assert inside.wait(10)
    b = threading.Thread(target=looker)
    b.start()
    b.join(0.3)                                  # it must still be waiting
    go_on.set()
    a.join(10)
    b.join(10)
    store.close()
    assert order[0] == "save done" and order[1][0] == "looked up" and order[1][1] in (b"v", True)
