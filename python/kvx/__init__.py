"""KVX keyed stores from Python.

A store is a pair of files, ``<base>.KVX`` (the items' bytes) and ``<base>.KVI``
(the index).  Opening one reads its whole index and holds it exclusively until
it is closed, which writes the index back::

    import kvx
    with kvx.open("addresses") as store:          # closes, writing the index, on leaving
        store["Smith, John"] = b"555 0101"        # add or replace
        data = store["smith, john"]               # letter case does not matter
        for key, item in store.filtered("Sm>").items(): ...   # the store's filter patterns
        del store["Smith, John"]

A Store is a ``MutableMapping`` of keys (1 to 255 characters that Windows-1252
can hold, compared without regard to letter case: a ``str``, or ``bytes`` taken
as the Windows-1252 bytes themselves) to ``bytes`` items (0 to 65535 bytes),
iterated in key order, its keys as ``str``.  ``kvx.dbm`` offers a store with
the interface of Python's ``dbm`` modules.
"""

from __future__ import annotations

import atexit
import os
import warnings
import weakref
from collections.abc import Callable, ItemsView, Iterator, KeysView, Mapping, MutableMapping, ValuesView
from typing import Optional, Union

from . import _kvx
from ._kvx import DamagedError, Error, FullError, InUseError, ReadOnlyError, matches

__all__ = ["open", "Store", "Filtered", "Error", "InUseError", "DamagedError", "FullError", "ReadOnlyError",
           "matches", "KEY_MAX", "ITEM_MAX", "ITEMS_MAX"]

__version__: str = _kvx.version()
KEY_MAX: int = _kvx.KEY_MAX
ITEM_MAX: int = _kvx.ITEM_MAX
ITEMS_MAX: int = _kvx.ITEMS_MAX

Progress = Callable[[int, str], object]
PathName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Key = Union[str, bytes]

# Every store not yet closed, by id (a store, being a mapping, has no hash),
# for the close at exit.
_open_stores: "weakref.WeakValueDictionary[int, Store]" = weakref.WeakValueDictionary()


def open(path: PathName, *, progress: Optional[Progress] = None, read_only: bool = False,
         mode: int = 0o666) -> Store:
    """Opens the store at path (its base name, or either file's name), making
    it when neither file exists.  progress(percent, kind) is called during long
    work, kind being "loading", "closing", "saving" or "listing"; an exception
    it raises passes on when that work is done.

    read_only=True opens both files for reading only: files and folders the
    program may read but not write will do, no store is made (Error when there
    is none), changes raise ReadOnlyError, and closing writes nothing.  mode
    gives both files of a store that is made their access rights, less the
    umask, from the moment they exist (0o600: no other user can ever open them).

    A child process made by os.fork() while the store is open may read it as
    it was at the fork, but never writes it: changes raise ReadOnlyError, and
    its close (or its exit) leaves the files to the process that opened them."""
    return Store(path, progress=progress, read_only=read_only, mode=mode)


class Store(_kvx.Base, MutableMapping):
    """An open store.  Use it in a with statement, or call close().

    Iterating over the store, its keys(), values() or items() goes in key
    order and covers every item.  Adding or deleting a key while an iteration
    is under way ends that iteration with RuntimeError, as a dict's does;
    replacing an item's bytes does not."""

    __slots__ = ("_path", "__weakref__")

    def __init__(self, path: PathName, *, progress: Optional[Progress] = None, read_only: bool = False,
                 mode: int = 0o666) -> None:
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte")
        self._path = os.fsdecode(path)
        _kvx.Base.__init__(self, encoded, progress, read_only, mode)
        _open_stores[id(self)] = self

    # The mapping: indexing, del, `in`, len(), get() and iteration are the
    # base's own.  A key the store cannot hold (of another type, or text it
    # cannot take) is in no store: looking it up finds nothing, storing it
    # raises TypeError or ValueError.

    def keys(self, pattern: Optional[str] = None) -> KeysView:
        """Every key, or the keys that match pattern (see filtered())."""
        if pattern is None:
            return KeysView(self)
        return self.filtered(pattern).keys()

    def items(self) -> ItemsView:
        """Every (key, item) pair, in key order."""
        return _Items(self)

    def values(self) -> ValuesView:
        """Every item, in key order."""
        return _Values(self)

    def popitem(self) -> tuple[str, bytes]:
        """Removes the last item in key order and gives its key and bytes;
        KeyError when the store is empty."""
        return self._popitem(False)

    def filtered(self, pattern: str) -> Filtered:
        """A read-only view of the items whose keys match pattern: "abc"
        exactly abc, "ab>" beginning with ab, "<bc" ending with bc, "<b>"
        containing b, "<>" or "" every key; letter case counts.  It follows the
        store as it changes; its len() counts the matching items."""
        return Filtered(self, pattern)

    # The store.

    @property
    def filter(self) -> str:
        """The filter pattern of the store's own stepping, as the C interface's
        iterators follow it.  It does not change the mapping, which always
        holds every item: use filtered() or keys(pattern) for the matching ones."""
        return self._get_filter()

    @filter.setter
    def filter(self, pattern: str) -> None:
        self._set_filter(pattern)

    @property
    def read_only(self) -> bool:
        """While true, changes raise ReadOnlyError.  A store opened with
        read_only=True stays read-only: setting False raises ReadOnlyError."""
        return self._get_read_only()

    @read_only.setter
    def read_only(self, value: bool) -> None:
        self._set_read_only(bool(value))

    @property
    def progress(self) -> Optional[Progress]:
        return self._get_progress()

    @progress.setter
    def progress(self, callback: Optional[Progress]) -> None:
        self._set_progress(callback)

    @property
    def path(self) -> str:
        return self._path

    @property
    def closed(self) -> bool:
        return self._closed()

    # save() writes the index now, when anything has changed since it was
    # written; close() writes it and closes the store (closing it again does
    # nothing), and raises Error when the index could not be written: the
    # store is closed all the same, and its index file holds what the last
    # successful save or close wrote.

    def __enter__(self) -> Store:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_path", None) is None or self.closed:
            return
        warnings.warn(f"unclosed store {self._path!r}", ResourceWarning, stacklevel=2, source=self)
        self._set_progress(None)
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self)} items"
        return f"<kvx.Store {self._path!r}, {state}>"


@atexit.register
def _close_at_exit() -> None:
    """Closes every store still open, writing its index, as a program's files
    are closed at its end.  A close that fails there can no longer be raised to
    the program: it is told on standard error, with what it lost, and the
    process ends with status 1 once the interpreter is done."""
    failed = False
    for store in list(_open_stores.values()):
        if store.closed:
            continue
        warnings.warn(f"unclosed store {store.path!r}, closed at exit", ResourceWarning, source=store)
        try:
            store._set_progress(None)
            store.close()
        except Exception as e:  # noqa: BLE001
            failed = True
            _tell(f"kvx: the store {store.path!r}, left open, could not be closed at exit: {e}\n"
                  f"kvx: what was added to it, changed or deleted since its last save is lost\n")
    if failed:
        _kvx._fail_exit(1)


def _tell(text: str) -> None:
    """Writes text on standard error, also where sys.stderr is gone."""
    import sys
    try:
        sys.stderr.write(text)
        sys.stderr.flush()
    except Exception:  # noqa: BLE001
        os.write(2, text.encode("utf-8", "replace"))


class _Items(ItemsView):
    __slots__ = ()

    def __iter__(self):
        return self._mapping._scan(_kvx.ITEMS)


class _Values(ValuesView):
    __slots__ = ()

    def __iter__(self):
        return self._mapping._scan(_kvx.VALUES)


class Filtered(Mapping):
    """The items of a store whose keys match a filter pattern, in key order
    (see Store.filtered)."""

    __slots__ = ("_store", "_pattern")

    def __init__(self, store: Store, pattern: str) -> None:
        matches("x", pattern)  # a pattern the store cannot take raises here
        self._store = store
        self._pattern = pattern

    @property
    def pattern(self) -> str:
        return self._pattern

    def __getitem__(self, key: Key) -> bytes:
        if not self._store._matching(key, self._pattern):
            raise KeyError(key)
        return self._store[key]

    def __contains__(self, key: object) -> bool:
        return self._store._matching(key, self._pattern)

    def __iter__(self) -> Iterator[str]:
        return self._store._scan(_kvx.KEYS, False, self._pattern)

    def __len__(self) -> int:
        return self._store._count_matching(self._pattern)

    def items(self) -> ItemsView:
        return _FilteredItems(self)

    def values(self) -> ValuesView:
        return _FilteredValues(self)

    def __repr__(self) -> str:
        return f"<kvx.Filtered {self._pattern!r} of {self._store!r}>"


class _FilteredItems(ItemsView):
    __slots__ = ()

    def __iter__(self):
        view = self._mapping
        return view._store._scan(_kvx.ITEMS, False, view._pattern)


class _FilteredValues(ValuesView):
    __slots__ = ()

    def __iter__(self):
        view = self._mapping
        return view._store._scan(_kvx.VALUES, False, view._pattern)
