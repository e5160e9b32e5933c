"""CPython's own mapping-protocol tests (test.mapping_tests, Debian's
libpython3.11-testsuite) against kvx.Store, with str keys and bytes items.

The cases that cannot apply to a store are skipped one by one, each with its
reason: a store holds bytes, so cases that store ints, str, None or lists
cannot run, and it has no fromkeys() or copy(), which are a dict's own."""

import itertools
import os
import shutil
import tempfile
import unittest

import pytest

import kvx

mapping_tests = pytest.importorskip(
    "test.mapping_tests", reason="CPython's test suite (Debian: libpython3.11-testsuite) is not installed")

VALUES = "it stores values that are not bytes"


def skipped(reason):
    @unittest.skip(reason)
    def case(self):
        pass
    return case


class StoreCase:
    """What both protocol tests need: each mapping a new store of its own."""

    def _reference(self):
        return {"1": b"2", "key1": b"value1", "key2": b"\x01\x02\x03"}

    def type2test(self, *args, **kwargs):
        store = kvx.open(os.path.join(self._folder, f"store{next(self._made)}"))
        self._stores.append(store)
        store.update(*args, **kwargs)
        return store

    def setUp(self):
        self._folder = tempfile.mkdtemp(prefix="kvx-mapping-")
        self._made = itertools.count()
        self._stores = []

    def tearDown(self):
        for store in self._stores:
            store.close()
        shutil.rmtree(self._folder)


class TestStoreAsBasicMapping(StoreCase, mapping_tests.BasicTestMappingProtocol):
    test_update = skipped(VALUES + " (str, from a mapping whose keys() fails later)")


class TestStoreAsMapping(StoreCase, mapping_tests.TestMappingProtocol):
    test_update = skipped(VALUES + " (ints)")
    test_constructor = skipped(VALUES + " (ints)")
    test_bool = skipped(VALUES + " (str)")
    test_keys = skipped(VALUES + " (ints)")
    test_values = skipped(VALUES + " (ints)")
    test_items = skipped(VALUES + " (ints)")
    test_contains = skipped(VALUES + " (ints)")
    test_len = skipped(VALUES + " (ints)")
    test_getitem = skipped(VALUES + " (ints)")
    test_clear = skipped(VALUES + " (ints, under int keys)")
    test_get = skipped(VALUES + " (ints)")
    test_setdefault = skipped(VALUES + " (None and lists)")
    test_popitem = skipped(VALUES + " (ints), and copy() is a dict's")
    test_pop = skipped(VALUES + " (str)")
    test_fromkeys = skipped("fromkeys() is a dict's: a store is made by opening files")
    test_copy = skipped("copy() is a dict's: a store's copy is a copy of its files")
