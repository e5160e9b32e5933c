"""CPython's own tests of the dbm modules (test.test_dbm and test.test_dbm_gnu
from Debian's libpython3.11-testsuite) over kvx.dbm.

The installed test modules are loaded as they stand, under names of their own,
with kvx.dbm in the place of the module they test, and with only the names
changed of the files their clean-up removes: test_dbm's scratch folder and
test_dbm_gnu's database are put in a temporary folder instead of the current
one, and test_dbm_gnu's clean-up removes a store's two files.  test_dbm opens
its files through the dbm package, which kvx.dbm then stands in for (in a
stand-in that holds what the cases take from it: open, error and the default
module their setUp sets).  The cases run as they run against dbm.gnu and
dbm.dumb; the ones that cannot apply are skipped one by one, each with its
reason."""

import importlib.util
import os
import shutil
import sys
import tempfile
import types
import unittest

import pytest

import kvx.dbm

_found = importlib.util.find_spec("test.test_dbm") if importlib.util.find_spec("test") else None
if _found is None or _found.origin is None:
    pytest.skip("CPython's test suite (Debian: libpython3.11-testsuite) is not installed", allow_module_level=True)



def load(name, testing=None):
    """The installed test module name, loaded afresh; while it is loaded, the
    import of the module it tests (testing) gives kvx.dbm."""
    found = importlib.util.find_spec(f"test.{name}")
    loading = importlib.util.spec_from_file_location(f"kvx_cpython_{name}", found.origin)
    module = importlib.util.module_from_spec(loading)
    saved = sys.modules.get(testing, None) if testing else None
    if testing:
        sys.modules[testing] = kvx.dbm
    try:
        loading.loader.exec_module(module)
    finally:
        if testing:
            if saved is None:
                del sys.modules[testing]
            else:
                sys.modules[testing] = saved
    return module


_folder = tempfile.mkdtemp(prefix="kvx-cpython-dbm-")

suite = load("test_dbm")
suite.dbm = types.SimpleNamespace(open=kvx.dbm.open, error=kvx.dbm.error, _defaultmod=kvx.dbm)
suite.dirname = os.path.join(_folder, suite.os_helper.TESTFN)
suite._fname = os.path.join(suite.dirname, suite.os_helper.TESTFN)

gnu_suite = load("test_dbm_gnu", "dbm.gnu")
assert gnu_suite.gdbm is kvx.dbm
gnu_suite.filename = os.path.join(_folder, gnu_suite.filename)


def _unlink_store(name, unlink=gnu_suite.unlink):
    for extension in ("", ".KVX", ".KVI"):
        unlink(name + extension)


gnu_suite.unlink = _unlink_store


def teardown_module():
    shutil.rmtree(_folder, ignore_errors=True)


def skipped(reason):
    @unittest.skip(reason)
    def case(self):
        pass
    return case


class TestCase_kvx(suite.AnyDBMTestCase, unittest.TestCase):
    module = kvx.dbm


class TestWhichDB(suite.WhichDBTestCase):
    test_whichdb = skipped("dbm.whichdb tells the dbm package's own formats apart; a store is none of them, "
                           "and dbm.open opens only those")
    test_whichdb_ndbm = skipped("it tests dbm.whichdb on a file of dbm.ndbm's")


GNU_ONLY = "{} is dbm.gnu's own"


class TestGdbmCases(gnu_suite.TestGdbm):
    test_disallow_instantiation = skipped("it checks that dbm.gnu's C type cannot be made but by open(); "
                                          "kvx.dbm.Database is a Python class over an open kvx.Store")
    test_key_methods = skipped(GNU_ONLY.format("firstkey() and nextkey()") + " (the rest is in test_dbm's test_keys)")
    test_error_conditions = skipped("a flag dbm.gnu does not know raises its error, and kvx.dbm's ValueError, "
                                    "as dbm.dumb's; the rest is in test_dbm's cases")
    test_flags = skipped(GNU_ONLY.format("open_flags, with the flag 'u',"))
    test_reorganize = skipped(GNU_ONLY.format("reorganize()") + "; a store is compacted by kvx compact")
    test_context_manager = skipped("it checks dbm.gnu's own message for a closed database")
    test_nonascii_filename = skipped("it looks for the database under the very name given, where a store's two "
                                     "files have its extensions appended")
