"""Builds the kvx module for pip: the extension kvx._kvx from this folder's
kvx_module.cpp and the store's sources in ../store, compiled in."""

import atexit
import os
import re
import shutil
import tempfile
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
STORE = os.path.join(os.path.dirname(HERE), "store")
if not os.path.exists(os.path.join(STORE, "kvx_c.h")):
    raise SystemExit(f"the store's sources are not in {STORE}: build from the kvx source tree")

with open(os.path.join(STORE, "kvx_c.h"), encoding="utf-8") as header:
    VERSION = re.search(r'#define KVX_VERSION "([^"]+)"', header.read()).group(1)

SOURCES = ["Classes.cpp", "KeyOrder.cpp", "FileServices.cpp", "IndexFormat.cpp", "KVX.cpp", "Windows1252.cpp", "kvx_c.cpp"]


def include_dirs():
    dirs = [STORE]
    try:  # pybind11's headers: from its Python package, else the system's (pybind11-dev)
        import pybind11
        dirs.append(pybind11.get_include())
    except ImportError:
        pass
    return dirs


class BuildExt(build_ext):
    """Compiles the sources side by side (KVX_BUILD_JOBS of them, else up to
    four), where setuptools would compile one after another."""

    def build_extensions(self):
        compiler = self.compiler
        jobs = int(os.environ.get("KVX_BUILD_JOBS", "0")) or min(len(os.sched_getaffinity(0)), 4)

        def compile_all(sources, output_dir=None, macros=None, include_dirs=None, debug=0, extra_preargs=None,
                        extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def one(obj):
                src, ext = build[obj]
                compiler._compile(obj, src, ext, cc_args, extra_postargs, pp_opts)

            with ThreadPoolExecutor(max_workers=jobs) as pool:
                list(pool.map(one, objects))
            return objects

        compiler.compile = compile_all
        super().build_extensions()


# pip builds in the folder it is given, this one: setuptools' build folder and
# its metadata (kvx.egg-info) go to a temporary folder instead, removed when
# the build is over, so that the source tree stays as it was.
SCRATCH = tempfile.mkdtemp(prefix="kvx-python-build-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

setup(
    version=VERSION,
    packages=["kvx"],
    package_data={"kvx": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension(
        "kvx._kvx",
        sources=["kvx_module.cpp"] + [f"../store/{name}" for name in SOURCES],  # setuptools takes relative ones only
        include_dirs=include_dirs(),
        language="c++",
        extra_compile_args=["-std=c++20", "-fvisibility=hidden"],
    )],
    cmdclass={"build_ext": BuildExt},
    options={"build": {"build_base": os.path.join(SCRATCH, "build")}, "egg_info": {"egg_base": SCRATCH}},
)
