"""kvx.dbm: a store behind Python's dbm interface, and shelve over it."""

import errno
import os
import pathlib
import pickle
import shelve
import stat

import re

import pytest

import kvx
import kvx.dbm


def test_flags_open_make_and_empty_as_dbm_defines_them(tmp_path):
    path = str(tmp_path / "db")
    for flag in ("r", "w"):
        with pytest.raises(kvx.dbm.error, match="No such store") as caught:
            kvx.dbm.open(path, flag)
        assert caught.value.errno == errno.ENOENT and caught.value.filename == path
    assert os.listdir(tmp_path) == []
    with kvx.dbm.open(path, "c", 0o640) as db:           # made, with the rights asked less the umask
        db[b"a"] = b"1"
        db["b"] = "two"                                  # str values are stored as their UTF-8
    umask = os.umask(0)
    os.umask(umask)
    for name in ("db.KVX", "db.KVI"):                    # the index too, written afresh at the close
        assert stat.S_IMODE(os.stat(tmp_path / name).st_mode) == 0o640 & ~umask
    with kvx.dbm.open(path, "c") as db:                  # opened as it is
        assert db.keys() == [b"a", b"b"] and db[b"b"] == b"two"
    with kvx.dbm.open(path, "w") as db:
        db["c"] = b"3"
    with kvx.dbm.open(path) as db:                       # "r": read only
        assert len(db) == 3
        with pytest.raises(kvx.dbm.error):
            db["d"] = b"4"
        with pytest.raises(kvx.dbm.error):
            del db["a"]
    with kvx.dbm.open(path, "n") as db:                  # always empty
        assert len(db) == 0 and db.keys() == []
        db["fresh"] = b""
    with kvx.dbm.open(path, "r") as db:
        assert db.keys() == [b"fresh"]
    for flag in ("x", "", "rw", "cu"):
        with pytest.raises(ValueError):
            kvx.dbm.open(path, flag)


def test_a_dbm_object_as_dbm_gnu_code_uses_one(tmp_path):
    db = kvx.dbm.open(tmp_path / "db", "cs")            # "s": written after every change
    db[b"key"] = b"value"
    db["M\xfcller"] = b"x"                              # a str key is its UTF-8
    assert db["Müller".encode()] == db["Müller"] == b"x"
    assert list(db) == db.keys() == [b"key", "Müller".encode()] and all(isinstance(k, bytes) for k in db)
    assert b"key" in db and b"KEY" not in db and "müller" not in db and "nothing" not in db and 3 not in db
    assert db.get(b"key") == b"value" and db.get(b"none") is None and db.get(b"none", b"-") == b"-"
    assert db.setdefault(b"new") == b"" and db.setdefault(b"new", b"other") == b""
    assert db.setdefault(b"text", "ü") == "ü".encode()
    with pytest.raises(KeyError):
        db[b"none"]
    with pytest.raises(TypeError, match="the item of b'bad' must be a bytes-like object, not int"):
        db[b"bad"] = 7
    with kvx.dbm.open(tmp_path / "copy", "n") as copy:  # (another store: a different name)
        copy.update(db)
        assert dict(copy) == dict(db)
    reopened_index = (tmp_path / "db.KVI").read_bytes()
    assert b"text" in reopened_index                    # "s" wrote the index already
    db.sync()
    db.close()
    db.close()
    underneath = kvx.dbm.open(tmp_path / "other", "c")
    underneath._store.close()                           # closed under it, as the close at exit closes every store
    for closed in (db, underneath):
        for use in (lambda: closed[b"key"], lambda: b"key" in closed, lambda: closed.get(b"key"),
                    lambda: closed.__setitem__(b"key", b""), lambda: closed.__delitem__(b"key"),
                    lambda: len(closed), closed.keys, closed.sync):
            with pytest.raises(kvx.dbm.error, match="the store is closed"):
                use()


def test_a_shelf_over_a_store_keeps_pickles_of_every_protocol(tmp_path):
    path = str(tmp_path / "shelf")
    values = {"tuple": (1, 2.5, "three"), "dict": {"a": [1, 2], "ü": None}, "bytes": b"\0\xff" * 100,
              "set": {1, 2, 3}, "big": list(range(5000))}
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with shelve.Shelf(kvx.dbm.open(path, "n"), protocol=protocol) as shelf:
            for key, value in values.items():
                shelf[f"{key} {protocol}"] = value
            shelf["gone"] = 0
            del shelf["gone"]
        with shelve.Shelf(kvx.dbm.open(path, "r")) as shelf:
            assert dict(shelf) == {f"{key} {protocol}": value for key, value in values.items()}, protocol
            assert len(shelf) == len(values) and "gone" not in shelf
    with shelve.Shelf(kvx.dbm.open(path, "w"), writeback=True) as shelf:
        shelf[f"big {protocol}"].append(-1)
    with shelve.Shelf(kvx.dbm.open(path, "r")) as shelf:
        assert shelf[f"big {protocol}"][-1] == -1


def test_a_name_is_kept_whole_and_the_stores_extensions_appended(tmp_path):
    names = {                                   # the name given: the store's data file
        "cache.db": "cache.db.KVX", "objects.db": "objects.db.KVX", "objects.shelf": "objects.shelf.KVX",
        "plain": "plain.KVX", "trailing.": "trailing..KVX", ".hidden": ".hidden.KVX",
        "named.kvx": "named.KVX", "index.KVI": "index.KVX", "mixed.KvX": "mixed.KVX", "caf\u00e9.db": "caf\u00e9.db.KVX",
    }
    for name in names:
        with kvx.dbm.open(str(tmp_path / name), "c") as db:
            db[b"name"] = name.encode()
    made = {data for data in names.values()} | {data[:-4] + ".KVI" for data in names.values()}
    assert set(os.listdir(tmp_path)) == made
    for name, data in names.items():             # each reopened, under its name or its data file's
        for given in (str(tmp_path / name), os.fsencode(tmp_path / name), pathlib.Path(tmp_path / name),
                      str(tmp_path / data)):
            with kvx.dbm.open(given, "r") as db:
                assert db.keys() == [b"name"] and db[b"name"] == name.encode(), given
    assert set(os.listdir(tmp_path)) == made
    for name in ("", ".", "..", "sub/", "sub/.."):
        with pytest.raises(ValueError, match="names no store"):
            kvx.dbm.open(str(tmp_path / "x") + "/" + name if name else name, "c")
    assert set(os.listdir(tmp_path)) == made


# Keys that the store takes for one key: UTF-8 whose continuation bytes are a
# case pair in Windows-1252 (0x8A/0x9A, 0x8C/0x9C, 0x8E/0x9E), and ASCII
# letter case.
ONE_TO_THE_STORE = [("\u00ca", "\u00da"), ("\u00cc", "\u00dc"), ("\u00ce", "\u00de"), ("\u039a", "\u038a"),
                    ("\u044a", "\u045a"), (b"apple", b"APPLE"), ("Smith", "SMITH"), (b"\xe9t\xe9", b"\xc9T\xc9")]


@pytest.mark.parametrize("first, second", ONE_TO_THE_STORE)
def test_a_key_finds_only_its_own_bytes_and_no_item_is_replaced_under_another(tmp_path, first, second):
    path = tmp_path / "db"
    held = first.encode() if isinstance(first, str) else first
    with kvx.dbm.open(path, "c") as db:
        db[first] = b"first"
        for _ in range(2):                       # before and after the store is reopened
            with pytest.raises(kvx.dbm.error, match="not stored: the store holds " + re.escape(repr(held))) as caught:
                db[second] = b"second"
            assert caught.value.status == 2 and isinstance(caught.value, OSError)
            with pytest.raises(kvx.dbm.error):
                db.setdefault(second, b"second")
            assert second not in db and db.get(second) is None and db.get(second, b"-") == b"-"
            with pytest.raises(KeyError):
                db[second]
            with pytest.raises(KeyError):
                del db[second]
            assert db.keys() == [held] and db[first] == b"first" and first in db
            db.close()
            db = kvx.dbm.open(path, "w")
        del db[first]                            # gone, the other spelling may come
        db[second] = b"second"
        assert db.keys() == [second.encode() if isinstance(second, str) else second] and first not in db


def test_a_shelf_keeps_keys_apart_that_the_store_takes_for_one(tmp_path):
    with shelve.Shelf(kvx.dbm.open(tmp_path / "s", "n")) as shelf:
        shelf["\u00ca"] = "first"
        with pytest.raises(kvx.dbm.error, match=re.escape("b'\\xc3\\x8a' ('\u00ca')")):
            shelf["\u00da"] = "second"
        shelf["\u00e9"] = "third"
        assert shelf["\u00ca"] == "first" and len(shelf) == 2 and "\u00da" not in shelf
        assert sorted(shelf) == ["\u00ca", "\u00e9"]
    with shelve.Shelf(kvx.dbm.open(tmp_path / "s", "r")) as shelf:
        assert dict(shelf) == {"\u00ca": "first", "\u00e9": "third"}


def test_str_keys_are_their_utf8_as_in_every_dbm_module(tmp_path):
    path = tmp_path / "db"
    texts = ["\u00fc", "snake \U0001f40d", "\u65e5\u672c", "\u20ac 5", "\u00e9" * 127 + "a"]  # the last: 255 bytes
    with kvx.dbm.open(path, "c") as db:
        for text in texts:
            db[text] = text
        for text in texts:
            assert db[text] == db[text.encode()] == text.encode() and text in db and text.encode() in db
        assert sorted(db.keys()) == sorted(text.encode() for text in texts)
        for bad in ("\u00e9" * 128, "a\0b", "", "\ud800"):   # 256 bytes, a zero, empty, a lone surrogate
            with pytest.raises(ValueError):
                db[bad] = b"x"
            assert bad not in db and db.get(bad) is None
        assert len(db) == len(texts)
    with kvx.open(path, read_only=True) as store:   # the same bytes, read as Windows-1252 by the store
        assert store["\u00fc".encode()] == "\u00fc".encode() and "\u00c3\u00bc" in store and "\u00fc" not in store


def test_errors_are_os_errors_with_their_code_and_file(tmp_path):
    assert issubclass(kvx.dbm.error, OSError) and kvx.dbm.error is kvx.Error
    name = str(tmp_path / "m.db")
    for flag in ("r", "w"):
        with pytest.raises(OSError) as caught:
            kvx.dbm.open(name, flag)
        assert (caught.value.errno, caught.value.filename) == (errno.ENOENT, name)
        assert str(caught.value) == ("[Errno 2] No such store (neither of its files, m.db.KVX and m.db.KVI, is there; "
                                     f"the flag 'c' or 'n' makes it): {name!r}")
    for given in (os.fsencode(name), pathlib.Path(name)):
        with pytest.raises(OSError) as caught:
            kvx.dbm.open(given, "r")
        assert caught.value.filename == os.fspath(given)
    assert os.listdir(tmp_path) == []
    with kvx.dbm.open(name, "c") as db:
        for flag in ("r", "w", "c", "n"):
            with pytest.raises(kvx.InUseError) as caught:
                kvx.dbm.open(name, flag)
            assert isinstance(caught.value, kvx.dbm.error)
            assert (caught.value.errno, caught.value.filename) == (errno.EAGAIN, name)
            assert str(caught.value) == (f"[Errno {errno.EAGAIN}] Store in use: another program, or another open store in this "
                                         f"one, holds m.db.KVX and m.db.KVI: {name!r}")
        db[b"k"] = b"v"
    with kvx.dbm.open(name, "r") as db:              # refused before the key is looked for, as in dbm.gnu
        for key in (b"k", b"K", b"missing"):
            with pytest.raises(kvx.ReadOnlyError):
                db[key] = b"w"
            with pytest.raises(kvx.ReadOnlyError):
                del db[key]
        assert db.keys() == [b"k"] and db[b"k"] == b"v"
