"""CPython's own tests of the dbm modules (test.test_dbm from Debian's
libpython3.11-testsuite) over kvx.dbm.

The installed test module is loaded as it stands, under a name of its own, and
two of its names are changed: `dbm`, through which its cases open their files,
is kvx.dbm (in a stand-in for the dbm package that holds what the cases take
from it: open, error and the default module their setUp sets), and the folder
its clean-up removes is a temporary one instead of one in the current folder.
Its cases run against kvx.dbm as they run against dbm.gnu and dbm.dumb; the
ones that cannot apply are skipped one by one, each with its reason."""

import importlib.util
import os
import shutil
import tempfile
import types
import unittest

import pytest

import kvx.dbm

_found = importlib.util.find_spec("test.test_dbm") if importlib.util.find_spec("test") else None
if _found is None or _found.origin is None:
    pytest.skip("CPython's test suite (Debian: libpython3.11-testsuite) is not installed", allow_module_level=True)

_spec = importlib.util.spec_from_file_location("kvx_cpython_test_dbm", _found.origin)
suite = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(suite)

_folder = tempfile.mkdtemp(prefix="kvx-cpython-dbm-")
suite.dbm = types.SimpleNamespace(open=kvx.dbm.open, error=kvx.dbm.error, _defaultmod=kvx.dbm)
suite.dirname = os.path.join(_folder, suite.os_helper.TESTFN)
suite._fname = os.path.join(suite.dirname, suite.os_helper.TESTFN)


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
