"""A KVX store with the interface of Python's dbm modules.

Code written for dbm.gnu or dbm.dumb runs on a store by changing its import::

    import kvx.dbm as dbm
    with dbm.open("cache", "c") as db:
        db[b"key"] = b"value"            # str keys and values are taken too
        print(db.keys())                 # [b'key']

    import shelve
    with shelve.Shelf(kvx.dbm.open("objects", "c")) as shelf:
        shelf["point"] = (1, 2)

Keys are str (held as Windows-1252) or bytes (taken as the Windows-1252 bytes
themselves), 1 to 255 of them, without a zero byte; keys() and iteration give
bytes.  Unlike other dbm modules' keys, two keys that differ only in letter
case are one key.  Values are bytes (str is stored as its UTF-8), at most
65535 of them; a store holds at most 16368 items.
"""

from __future__ import annotations

import os
from collections.abc import Iterator, MutableMapping
from typing import Optional, Union

from . import Error, Store, _kvx

__all__ = ["open", "error"]

#: What a failing operation raises (missing keys raise KeyError).
error = Error

_Key = Union[str, bytes]


def open(file: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], flag: str = "r",
         mode: int = 0o666) -> Database:
    """Opens the store of base name file.  flag is "r" (read only, the
    default), "w" (read and write), "c" (read and write, made when it does
    not exist) or "n" (read and write, always starting empty); "f" and "s"
    may follow it as in dbm.gnu ("s": the index is written after every
    change).  mode gives the access rights of a store that is made, less
    the umask, from the moment each file exists; both its files keep them,
    the index also when it is written afresh at a save or close.  "r" opens
    the files for reading only and writes nothing, not even at the close.
    Opening a store that does not exist without "c" or "n" raises error."""
    if not isinstance(flag, str) or not flag or flag[0] not in "rwcn" or any(f not in "fs" for f in flag[1:]):
        raise ValueError(f"flag must be 'r', 'w', 'c' or 'n', optionally followed by 'f' or 's', not {flag!r}")
    base = os.fsencode(file)
    if b"\0" in base:
        raise ValueError("embedded null byte")
    stem = os.path.splitext(base)[0] if os.path.splitext(base)[1].lower() in (b".kvx", b".kvi") else base
    data, index = stem + b".KVX", stem + b".KVI"
    existed = os.path.exists(data) or os.path.exists(index)
    if not existed and flag[0] in "rw":
        raise error(f"{os.fsdecode(file)!r}: no such store (the flag 'c' or 'n' makes one)")
    store = Store(stem, read_only=flag[0] == "r", mode=mode & 0o777)
    try:
        if existed and flag[0] == "n":
            # The store is held now: emptied, it is a new one (removing its
            # files first could remove them under another program that opened
            # them meanwhile).  The old items' bytes stay in the data file
            # until kvx compact copies the store.
            store.clear()
            store.save()
    except BaseException:
        store.close()
        raise
    return Database(store, sync="s" in flag[1:])


class Database(MutableMapping):
    """An open store, as a dbm object."""

    __slots__ = ("_store", "_sync", "__weakref__")

    def __init__(self, store: Store, sync: bool = False) -> None:
        self._store: Optional[Store] = store
        self._sync = sync

    def _open(self) -> Store:
        store = self._store
        if store is None or store.closed:
            raise error("the store is closed")
        return store

    def __getitem__(self, key: _Key) -> bytes:
        return self._open()[key]

    def __setitem__(self, key: _Key, value: Union[bytes, str]) -> None:
        if isinstance(value, str):
            value = value.encode("utf-8")
        store = self._open()
        store[key] = value
        if self._sync:
            store.save()

    def __delitem__(self, key: _Key) -> None:
        store = self._open()
        del store[key]
        if self._sync:
            store.save()

    def __contains__(self, key: object) -> bool:
        return key in self._open()

    def __len__(self) -> int:
        return len(self._open())

    def __iter__(self) -> Iterator[bytes]:
        return self._open()._scan(_kvx.KEYS, True)

    def keys(self) -> list[bytes]:
        """Every key, as bytes, in key order."""
        return list(self._open()._scan(_kvx.KEYS, True))

    def items(self) -> list[tuple[bytes, bytes]]:
        return list(self._open()._scan(_kvx.ITEMS, True))

    def values(self) -> list[bytes]:
        return list(self._open()._scan(_kvx.VALUES, True))

    def get(self, key: _Key, default=None):
        return self._open().get(key, default)

    def setdefault(self, key: _Key, default: Union[bytes, str] = b"") -> bytes:
        store = self._open()
        item = store.get(key)
        if item is None:
            self[key] = default
            item = store[key]
        return item

    def popitem(self) -> tuple[bytes, bytes]:
        store = self._open()
        pair = store._popitem(True)
        if self._sync:
            store.save()
        return pair

    def clear(self) -> None:
        store = self._open()
        store.clear()
        if self._sync:
            store.save()

    def sync(self) -> None:
        """Writes the index now."""
        self._open().save()

    def close(self) -> None:
        """Writes the index and closes the store; closing it again does nothing."""
        store, self._store = self._store, None
        if store is not None:
            store.close()

    def __enter__(self) -> Database:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<kvx.dbm.Database {self._store!r}>"
