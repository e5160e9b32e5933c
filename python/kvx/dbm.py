"""A KVX store with the interface of Python's dbm modules.

Code written for dbm.gnu or dbm.dumb runs on a store by changing its import::

    import kvx.dbm as dbm
    with dbm.open("cache", "c") as db:
        db[b"key"] = b"value"            # str keys and values are taken too
        print(db.keys())                 # [b'key']

    import shelve
    with shelve.Shelf(dbm.open("objects", "c")) as shelf:
        shelf["point"] = (1, 2)

The name "cache" or "cache.db" names the store of the two files
"cache.KVX"/"cache.KVI" or "cache.db.KVX"/"cache.db.KVI"; a name that ends in
".kvx" or ".kvi" (in any letter case) names the store those files belong to.

Keys are bytes, or str (stored as its UTF-8), of 1 to 255 bytes without a zero
byte; keys() and iteration give bytes.  A key finds only the item stored under
its own bytes.  A store, though, reads its keys as Windows-1252 text and
ignores letter case, so that it cannot hold both b"apple" and b"APPLE", or the
UTF-8 of "\u00ca" and of "\u00da" (b"\xc3\x8a", b"\xc3\x9a"): while it holds
one, the other is missing to lookups, `in` and del, and storing it raises
error, naming the key the store holds, and changes nothing.  Values are bytes
(str is stored as its UTF-8), at most 65535 of them; a store holds at most
16368 items.
"""

from __future__ import annotations

import errno
import os
from collections.abc import Iterator, MutableMapping
from typing import Optional, Union

from . import Error, InUseError, Store, _kvx

__all__ = ["open", "error"]

#: What a failing operation raises (missing keys raise KeyError): kvx.Error,
#: an OSError as every dbm module's error is.
error = Error

_Key = Union[str, bytes]


def open(file: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], flag: str = "r",
         mode: int = 0o666) -> Database:
    """Opens the store named file: file.KVX and file.KVI, or the store that a
    name ending in .kvx or .kvi belongs to.  flag is "r" (read only, the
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
    data, index = _files(base)
    files = f"{os.fsdecode(os.path.basename(data))} and {os.fsdecode(os.path.basename(index))}"
    existed = os.path.exists(data) or os.path.exists(index)
    if not existed and flag[0] in "rw":
        raise error(errno.ENOENT, f"No such store (neither of its files, {files}, is there; the flag 'c' or 'n' "
                                  "makes it)", os.fspath(file))
    try:
        store = Store(data, read_only=flag[0] == "r", mode=mode & 0o777)
    except InUseError as e:
        raise InUseError(errno.EAGAIN, f"Store in use: another program, or another open store in this one, "
                                       f"holds {files}", os.fspath(file)) from e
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


def _files(base: bytes) -> tuple[bytes, bytes]:
    """The data and index files of the store that base names: base with the
    store's extensions appended, as dbm.dumb appends its own, unless it ends
    in one of them already."""
    stem, extension = os.path.splitext(base)
    if extension.lower() not in (b".kvx", b".kvi"):
        stem = base
    part = os.path.basename(stem)
    if not part.strip(b"."):
        # (the store would take an extension appended to "", "." or ".." for
        # the name of a hidden file, and name other files)
        raise ValueError(f"{os.fsdecode(base)!r} names no store: its last part must be a file name")
    return stem + b".KVX", stem + b".KVI"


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

    # Keys: a str is its UTF-8, and a key finds only the item stored under
    # its own bytes (see the module's documentation).  The store's _exact_
    # methods raise error themselves when the store has been closed.

    def __getitem__(self, key: _Key) -> bytes:
        store = self._store
        if store is None:
            raise error("the store is closed")
        item = store._exact_get(key)
        if item is None:
            raise KeyError(key)
        return item

    def __setitem__(self, key: _Key, value: Union[bytes, str]) -> None:
        if isinstance(value, str):
            value = value.encode("utf-8")
        store = self._store
        if store is None:
            raise error("the store is closed")
        store._exact_put(key, value)
        if self._sync:
            store.save()

    def __delitem__(self, key: _Key) -> None:
        store = self._store
        if store is None:
            raise error("the store is closed")
        store._exact_delete(key)
        if self._sync:
            store.save()

    def __contains__(self, key: object) -> bool:
        store = self._store
        if store is None:
            raise error("the store is closed")
        return store._exact_contains(key)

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
        store = self._store
        if store is None:
            raise error("the store is closed")
        item = store._exact_get(key)
        return default if item is None else item

    def setdefault(self, key: _Key, default: Union[bytes, str] = b"") -> bytes:
        store = self._open()
        item = store._exact_get(key)
        if item is None:
            self[key] = default
            item = store._exact_get(key)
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
