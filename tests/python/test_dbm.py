"""kvx.dbm: a store behind Python's dbm interface, and shelve over it."""

import os
import pickle
import shelve
import stat

import pytest

import kvx
import kvx.dbm


def test_flags_open_make_and_empty_as_dbm_defines_them(tmp_path):
    path = str(tmp_path / "db")
    for flag in ("r", "w"):
        with pytest.raises(kvx.dbm.error, match="no such store"):
            kvx.dbm.open(path, flag)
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
    db["M\xfcller"] = b"x"
    assert db[b"M\xfcller"] == db["müller"] == b"x"
    assert list(db) == db.keys() == [b"key", b"M\xfcller"] and all(isinstance(k, bytes) for k in db)
    assert b"KEY" in db and "nothing" not in db and 3 not in db
    assert db.get(b"key") == b"value" and db.get(b"none") is None and db.get(b"none", b"-") == b"-"
    assert db.setdefault(b"new") == b"" and db.setdefault(b"new", b"other") == b""
    assert db.setdefault(b"text", "ü") == "ü".encode()
    with pytest.raises(KeyError):
        db[b"none"]
    with pytest.raises(TypeError, match="int"):
        db[b"bad"] = 7
    with kvx.dbm.open(tmp_path / "copy", "n") as copy:  # (another store: a different name)
        copy.update(db)
        assert dict(copy) == dict(db)
    reopened_index = (tmp_path / "db.KVI").read_bytes()
    assert b"text" in reopened_index                    # "s" wrote the index already
    db.sync()
    db.close()
    db.close()
    with pytest.raises(kvx.dbm.error, match="closed"):
        db[b"key"]
    with pytest.raises(kvx.dbm.error):
        len(db)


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
