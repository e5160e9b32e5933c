"""Tests of the kvx Python module (run by ctest with Debian's python3 -m pytest)."""

import collections.abc
import os
import subprocess
import sys

import pytest

import kvx

TOOL = os.environ.get("KVX_TOOL")


@pytest.fixture
def store(tmp_path):
    with kvx.open(tmp_path / "addresses") as s:
        yield s


def test_a_store_is_a_mutable_mapping_with_case_insensitive_keys(store):
    assert isinstance(store, collections.abc.MutableMapping)
    store["Smith, John"] = b"555 0101"
    store["SMITH, JOHN"] = bytearray(b"555 0202")     # replaces, keeps the first spelling
    store["Müller"] = memoryview(b"\x00\xff binary")
    store["Empty"] = b""
    assert len(store) == 3
    assert store["smith, john"] == b"555 0202"
    assert store.spelling("smith, JOHN") == "Smith, John"
    assert store["MÜLLER"] == b"\x00\xff binary"
    assert store["empty"] == b""
    assert "müller" in store and "Nobody" not in store
    assert store.get("nobody") is None and store.get("nobody", b"-") == b"-"
    assert store.get("EMPTY", b"-") == b""
    with pytest.raises(KeyError):
        store["Nobody"]
    with pytest.raises(KeyError):
        del store["Nobody"]
    del store["SMITH, john"]
    assert "Smith, John" not in store and len(store) == 2

    # What the MutableMapping mixins give, on the store's own methods.
    assert store.pop("empty") == b"" and store.pop("empty", None) is None
    assert store.setdefault("New", b"n") == b"n" and store.setdefault("NEW", b"other") == b"n"
    store.update({"A": b"1"}, b=b"2")
    assert dict(store) == {"A": b"1", "b": b"2", "Müller": b"\x00\xff binary", "New": b"n"}
    store.clear()
    assert len(store) == 0 and list(store) == []


def test_keys_come_in_dictionary_order_and_items_survive_reopening(tmp_path):
    keys = ["Azur", "Zebra", "Ähre", "abend", "Mullet", "Müller", "Muller"]
    with kvx.open(tmp_path / "order") as s:
        for i, key in enumerate(keys):
            s[key] = bytes([i]) * (i * 1000)
        s["big"] = bytes(range(256)) * 255 + b"x" * 255   # 65535 bytes
    with kvx.open(str(tmp_path / "order.KVX")) as s:      # either file's name opens the pair
        assert list(s) == ["abend", "Ähre", "Azur", "big", "Muller", "Müller", "Mullet", "Zebra"]
        assert [len(v) for v in s.values()][:3] == [3000, 2000, 0]
        assert len(s["BIG"]) == kvx.ITEM_MAX


def test_items_and_values_read_in_batches_in_key_order(store):
    for i in range(600):
        store[f"k{i:03d}"] = str(i).encode() * (i % 7)
    assert list(store.items()) == [(k, store[k]) for k in store]
    assert list(store.values()) == [store[k] for k in store]
    assert ("K005", b"55555") in store.items() and len(store.values()) == 600
    assert list(store)[::100] == ["k000", "k100", "k200", "k300", "k400", "k500"]


def test_iterating_while_keys_come_and_go_raises_as_a_dict_does(store):
    def fill():
        store.clear()
        for i in range(600):                   # more than one batch of each kind
            store[f"k{i:03d}"] = b"v"
    changes = {
        "add": lambda: store.__setitem__("new", b""),
        "delete": lambda: store.__delitem__("k599"),
        "pop": lambda: store.popitem(),
        "clear": lambda: store.clear(),
    }
    for name, change in changes.items():
        for view in (store, store.keys(), store.values(), store.items(), store.filtered("k>")):
            fill()
            seen = 0
            with pytest.raises(RuntimeError, match="store changed size during iteration"):
                for _ in view:
                    seen += 1
                    if seen == 300:
                        change()
            assert seen == 300, (name, view)
    fill()
    # Replacing an item's bytes is no change of size: later items are read as they are.
    got = []
    for key, item in store.items():
        if key == "k000":
            store["k599"] = b"replaced"
        got.append(item)
    assert len(got) == 600 and got[-1] == b"replaced"
    # A store closed under an iteration ends it.
    it = iter(store.values())
    next(it)
    store.close()
    with pytest.raises(ValueError, match="closed"):
        next(it)


def test_the_last_item_deletes_and_pops_without_loss(store):
    store["only"] = b"1"
    del store["ONLY"]
    assert len(store) == 0 and "only" not in store
    store["only"] = b"2"
    assert store.popitem() == ("only", b"2") and len(store) == 0
    with pytest.raises(KeyError):
        store.popitem()
    for key in ("b", "a", "c"):
        store[key] = key.encode()
    popped = [store.popitem() for _ in range(3)]
    assert sorted(popped) == [("a", b"a"), ("b", b"b"), ("c", b"c")] and len(store) == 0
    store["kept"] = b"3"
    store.read_only = True
    with pytest.raises(kvx.ReadOnlyError):
        store.popitem()
    assert store["kept"] == b"3"                    # a pop that failed lost nothing


def test_the_filter_changes_nothing_the_mapping_shows(store):
    for key in ["Smith, John", "Smythe, Ann", "Jones, Sam"]:
        store[key] = key.encode()
    store.filter = "Sm>"
    assert store.filter == "Sm>"
    whole = {"Jones, Sam": b"Jones, Sam", "Smith, John": b"Smith, John", "Smythe, Ann": b"Smythe, Ann"}
    other = {}
    other.update(store)
    assert dict(store) == {**store} == other == whole
    assert len(store.keys()) == len(store.values()) == len(store.items()) == len(store) == 3
    assert list(store.keys()) == list(whole)


def test_a_filtered_view_holds_the_matching_items(store):
    for key in ["Smith, John", "Smythe, Ann", "Jones, Sam", "smith, al", "Mason, Smit"]:
        store[key] = key.encode()
    view = store.filtered("Sm>")
    assert isinstance(view, collections.abc.Mapping) and not isinstance(view, collections.abc.MutableMapping)
    assert len(view) == 2 and list(view) == ["Smith, John", "Smythe, Ann"]
    assert dict(view.items()) == {"Smith, John": b"Smith, John", "Smythe, Ann": b"Smythe, Ann"}
    assert list(view.values()) == [b"Smith, John", b"Smythe, Ann"]
    assert view["SMITH, JOHN"] == b"Smith, John" and "smith, al" not in view and 7 not in view
    with pytest.raises(KeyError):
        view["Jones, Sam"]                          # in the store, but not in the view
    with pytest.raises(TypeError):
        view["Smith, Bo"] = b""
    store["Smart, Al"] = b""
    assert len(view) == 3                           # a view follows the store
    with pytest.raises(ValueError):
        store.filtered("中")
    assert len(store) == 6


@pytest.mark.parametrize("key, error", [
    ("", ValueError), ("x" * 256, ValueError), ("中文", ValueError), ("a\0b", ValueError),
    (b"", ValueError), (b"x" * 256, ValueError), (b"a\0b", ValueError),
    (7, TypeError), (None, TypeError), (("a",), TypeError),
])
def test_keys_that_cannot_be_keys_are_refused(store, key, error):
    with pytest.raises(error):
        store[key] = b"x"
    # No such key can be stored, so none is found, as a dict finds no missing key.
    assert key not in store and store.get(key) is None and store.get(key, 1) == 1
    with pytest.raises(KeyError):
        store[key]
    with pytest.raises(KeyError):
        del store[key]
    assert len(store) == 0


def test_bytes_keys_are_the_windows_1252_bytes_themselves(store):
    store[b"M\xfcller"] = b"1"                      # \xfc: u with diaeresis
    assert store["MÜLLER"] == b"1" and "müller" in store and b"M\xdcLLER" in store
    store["Euro €"] = b"2"
    assert store[b"euro \x80"] == b"2"
    store[b"\x81\x9d"] = b"3"                        # bytes Windows-1252 leaves without a letter
    assert set(store) == {"\x81\x9d", "Euro €", "Müller"}
    assert all(isinstance(k, str) for k in store)
    assert store.spelling(b"m\xfcller") == "Müller" and store.spelling("müller", as_bytes=True) == b"M\xfcller"


def test_items_must_be_bytes_of_at_most_65535(store):
    store["x" * 255] = b"longest key"
    with pytest.raises(ValueError, match="65535"):
        store["big"] = b"x" * (kvx.ITEM_MAX + 1)
    for value in ("not bytes", 7, None, [1, 2]):
        with pytest.raises(TypeError, match="'text'.*" + type(value).__name__):
            store["text"] = value
    assert list(store) == ["x" * 255]


def test_keys_follow_a_pattern(store):
    for key in ["Smith, John", "Smythe, Ann", "Jones, Sam", "smith, al", "Mason, Smit"]:
        store[key] = b""
    cases = {
        "Sm>": ["Smith, John", "Smythe, Ann"],        # letter case counts in patterns
        "<mit>": ["Mason, Smit", "smith, al", "Smith, John"],
        "<Ann": ["Smythe, Ann"],
        "9<Sam>9": ["Jones, Sam"],
        "nothing": [],
        "": list(store),                            # no filter
        "<>": list(store),
    }
    for pattern, expected in cases.items():
        assert list(store.keys(pattern)) == expected, pattern
        assert len(store.keys(pattern)) == len(expected)
    assert "SMITH, JOHN" in store.keys("Sm>") and "smith, al" not in store.keys("Sm>")
    assert kvx.matches("1234", "12>") and not kvx.matches("ABc", "ab>") and kvx.matches("x", "<>")


def test_a_second_opener_is_refused_with_in_use_error(tmp_path):
    path = tmp_path / "shared"
    with kvx.open(path) as first:
        first["k"] = b"v"
        with pytest.raises(kvx.InUseError, match="seems to be in use") as caught:
            kvx.open(path)
        assert isinstance(caught.value, kvx.Error) and caught.value.status == 4
        other = subprocess.run(
            [sys.executable, "-c",
             "import kvx, sys\ntry:\n  kvx.open(sys.argv[1])\nexcept kvx.InUseError:\n  sys.exit(3)", str(path)],
            env=os.environ)
        assert other.returncode == 3
    with kvx.open(path) as again:
        assert again["k"] == b"v"


def test_errors_are_python_classes(tmp_path):
    assert issubclass(kvx.InUseError, kvx.Error) and issubclass(kvx.DamagedError, kvx.Error)
    assert issubclass(kvx.FullError, kvx.Error) and issubclass(kvx.Error, OSError)

    (tmp_path / "half.KVI").write_bytes(b"\0")
    with pytest.raises(kvx.DamagedError, match="missing"):
        kvx.open(tmp_path / "half")
    (tmp_path / "bad.KVX").write_bytes(b"abc")
    (tmp_path / "bad.KVI").write_bytes(b"Key\0\x10\0\0\0\x05\0")
    with pytest.raises(kvx.DamagedError, match="not of KVX format"):
        kvx.open(tmp_path / "bad")
    with pytest.raises(kvx.Error, match="no such folder"):
        kvx.open(tmp_path / "no" / "such" / "store")

    with pytest.raises(kvx.Error, match="no such store"):
        kvx.open(tmp_path / "ro", read_only=True)          # a reader makes nothing
    assert not os.path.exists(tmp_path / "ro.KVX")
    s = kvx.open(tmp_path / "ro")
    s.read_only = True
    with pytest.raises(kvx.ReadOnlyError):
        s["k"] = b"v"
    s.read_only = False
    s["k"] = b"v"
    s.close()
    s = kvx.open(tmp_path / "ro", read_only=True)
    assert s.read_only and s["k"] == b"v"
    with pytest.raises(kvx.ReadOnlyError):
        s["k"] = b"w"
    with pytest.raises(kvx.ReadOnlyError, match="reading only"):
        s.read_only = False
    s.close()
    s.close()
    assert s.closed
    for use in (lambda: s["k"], lambda: len(s), lambda: s.save()):
        with pytest.raises(ValueError, match="closed"):
            use()


def test_a_full_store_raises_full_error_and_clears(tmp_path):
    with kvx.open(tmp_path / "full") as s:
        for i in range(kvx.ITEMS_MAX):
            s[f"k{i:05d}"] = b""
        with pytest.raises(kvx.FullError, match="16368"):
            s["one more"] = b"x"
        s["K00007"] = b"replaced"
        assert len(s) == kvx.ITEMS_MAX and s["k00007"] == b"replaced"
        s.save()
        s.clear()                                   # a full store emptied in one pass
        assert len(s) == 0 and list(s) == [] and "k00007" not in s
        s["after"] = b"room again"
    with kvx.open(tmp_path / "full") as s:
        assert dict(s) == {"after": b"room again"}


@pytest.mark.skipif(not TOOL, reason="KVX_TOOL names the kvx tool")
def test_a_store_moves_between_python_and_the_library(tmp_path):
    path = tmp_path / "shared"
    with kvx.open(path) as s:
        s["Müller, Jörg"] = b"\x00\x01 from Python"
        s["Smith, John"] = b"555"
    listed = subprocess.run([TOOL, "list", str(path)], capture_output=True, check=True)
    assert listed.stdout.decode("utf-8").splitlines() == ["Müller, Jörg", "Smith, John"]
    got = subprocess.run([TOOL, "get", str(path), "MÜLLER, JÖRG"], capture_output=True, check=True)
    assert got.stdout == b"\x00\x01 from Python"

    subprocess.run([TOOL, "put", str(path), "Lee, Ann"], input=b"from the tool\n", check=True)
    subprocess.run([TOOL, "delete", str(path), "smith, john"], check=True)
    with kvx.open(path) as s:
        assert dict(s) == {"Lee, Ann": b"from the tool\n", "Müller, Jörg": b"\x00\x01 from Python"}


def test_progress_is_reported_and_what_the_callback_raises_passes_on(tmp_path):
    path = tmp_path / "progress"
    with kvx.open(path) as s:
        for i in range(40):
            s[f"k{i}"] = b"v"

    seen = []
    inside = {}

    def progress(percent, kind):
        seen.append((kind, percent))
        if kind == "saving" and "read" not in inside:
            inside["read"] = s["k1"]                 # reading is answered
            try:
                s["k2"] = b"changed"                 # changing is refused while the index is written
            except kvx.Error as e:
                inside["change"] = e

    s = kvx.open(path, progress=progress)
    s["k1"] = b"new"
    s.save()
    list(s.filtered("k>"))                          # a filtered view lists its keys
    s.close()
    kinds = [k for k, _ in seen]
    for kind in ("loading", "saving", "listing", "closing"):
        assert kind in kinds
        assert [p for k, p in seen if k == kind][-1] == 0
    assert inside["read"] == b"new" and "change" in inside

    def failing(percent, kind):
        raise RuntimeError(f"stop at {kind}")

    with pytest.raises(RuntimeError, match="stop at loading"):
        kvx.open(path, progress=failing)
    with kvx.open(path) as s:                        # that open left nothing held
        s.progress = failing
        with pytest.raises(RuntimeError, match="stop at listing"):
            list(s.keys("k>"))
        s.progress = None
        assert s["k1"] == b"new" and s["k2"] == b"v"
