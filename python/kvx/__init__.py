"""KVX keyed stores from Python.

A store is a pair of files, ``<base>.KVX`` (the items' bytes) and ``<base>.KVI``
(the index).  Opening one reads its whole index and holds it exclusively until
it is closed, which writes the index back::

    import kvx
    with kvx.open("addresses") as store:          # closes, writing the index, on leaving
        store["Smith, John"] = b"555 0101"        # add or replace; keys are str
        data = store["smith, john"]               # letter case does not matter
        for key in store.keys("Sm>"): ...         # the store's filter patterns
        del store["Smith, John"]

A Store is a ``MutableMapping`` of ``str`` keys (1 to 255 characters that
Windows-1252 can hold, compared without regard to letter case) to ``bytes``
items (0 to 65535 bytes), iterated in key order.
"""

from __future__ import annotations

import os
from collections.abc import Callable, ItemsView, Iterator, KeysView, MutableMapping, ValuesView
from typing import Optional, Union

from . import _kvx
from ._kvx import DamagedError, Error, FullError, InUseError, ReadOnlyError, matches

__all__ = ["open", "Store", "Error", "InUseError", "DamagedError", "FullError", "ReadOnlyError", "matches",
           "KEY_MAX", "ITEM_MAX", "ITEMS_MAX"]

__version__: str = _kvx.version()
KEY_MAX: int = _kvx.KEY_MAX
ITEM_MAX: int = _kvx.ITEM_MAX
ITEMS_MAX: int = _kvx.ITEMS_MAX

Progress = Callable[[int, str], object]
PathName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def open(path: PathName, *, progress: Optional[Progress] = None, read_only: bool = False) -> Store:
    """Opens the store at path (its base name, or either file's name), making
    it when neither file exists.  progress(percent, kind) is called during long
    work, kind being "loading", "closing", "saving" or "listing"; an exception
    it raises passes on when that work is done."""
    return Store(path, progress=progress, read_only=read_only)


class Store(MutableMapping):
    """An open store.  Use it in a with statement, or call close()."""

    __slots__ = ("_h", "_path")

    def __init__(self, path: PathName, *, progress: Optional[Progress] = None, read_only: bool = False) -> None:
        self._path = os.fsdecode(path)
        self._h = _kvx.Handle(os.fsencode(path), progress, read_only)

    # The mapping.

    def __getitem__(self, key: str) -> bytes:
        item = self._h.get(key)
        if item is None:
            raise KeyError(key)
        return item

    def __setitem__(self, key: str, value: bytes) -> None:
        self._h.put(key, value)

    def __delitem__(self, key: str) -> None:
        if not self._h.delete(key):
            raise KeyError(key)

    def __contains__(self, key: object) -> bool:
        return self._h.contains(key)

    def __len__(self) -> int:
        return self._h.count()

    def __iter__(self) -> Iterator[str]:
        """Every key, in key order, whatever the filter."""
        return iter(self._h.keys(""))

    def get(self, key: str, default=None):
        item = self._h.get(key)
        return default if item is None else item

    def keys(self, pattern: Optional[str] = None) -> KeysView:
        """The keys that match pattern, or the store's filter when no pattern
        is given; every key when that is empty."""
        if pattern is None:
            pattern = self.filter
        return KeysView(self) if not pattern else _MatchingKeys(self, pattern)

    def items(self) -> ItemsView:
        """Every (key, item) pair, in key order."""
        return _Items(self)

    def values(self) -> ValuesView:
        """Every item, in key order."""
        return _Values(self)

    def spelling(self, key: str) -> Optional[str]:
        """The key as the store holds it (the spelling it was added with), or None."""
        return self._h.find(key)

    # The store.

    @property
    def filter(self) -> str:
        """The filter pattern that keys() follows: "abc" exactly abc, "ab>"
        beginning with ab, "<bc" ending with bc, "<b>" containing b, "<>" or ""
        every key; letter case counts."""
        return self._h.filter

    @filter.setter
    def filter(self, pattern: str) -> None:
        self._h.filter = pattern

    @property
    def read_only(self) -> bool:
        """While true, changes raise ReadOnlyError."""
        return self._h.read_only

    @read_only.setter
    def read_only(self, value: bool) -> None:
        self._h.read_only = bool(value)

    @property
    def progress(self) -> Optional[Progress]:
        return self._h.progress

    @progress.setter
    def progress(self, callback: Optional[Progress]) -> None:
        self._h.progress = callback

    @property
    def path(self) -> str:
        return self._path

    @property
    def closed(self) -> bool:
        return self._h.closed

    def save(self) -> None:
        """Writes the index now, when anything has changed since it was written."""
        self._h.save()

    def close(self) -> None:
        """Writes the index and closes the store; closing it again does nothing.
        Raises Error when the index could not be written (the store is closed
        all the same)."""
        self._h.close()

    def __enter__(self) -> Store:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self)} items"
        return f"<kvx.Store {self._path!r}, {state}>"


# Iterating over items and values reads the items a batch at a time in one
# call each, rather than one lookup from Python per key.  The keys are those
# of the moment the iteration starts; one deleted before its batch is read is
# left out.
_BATCH = 256


def _read(store: Store, with_keys: bool):
    keys = store._h.keys("")
    for start in range(0, len(keys), _BATCH):
        yield from store._h.items_of(keys[start:start + _BATCH], with_keys)


class _Items(ItemsView):
    __slots__ = ()

    def __iter__(self):
        return _read(self._mapping, True)


class _Values(ValuesView):
    __slots__ = ()

    def __iter__(self):
        return _read(self._mapping, False)


class _MatchingKeys(KeysView):
    """The keys of a store that match a filter pattern, in key order."""

    __slots__ = ("_pattern",)

    def __init__(self, store: Store, pattern: str) -> None:
        super().__init__(store)
        self._pattern = pattern

    def __iter__(self) -> Iterator[str]:
        return iter(self._mapping._h.keys(self._pattern))

    def __len__(self) -> int:
        return len(self._mapping._h.keys(self._pattern))

    def __contains__(self, key: object) -> bool:
        stored = self._mapping._h.find(key) if isinstance(key, str) else None
        return stored is not None and matches(stored, self._pattern)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({list(self)!r})"
