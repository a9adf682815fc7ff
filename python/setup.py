"""The build hook of the krx wheel (pyproject.toml has the rest): the version is the
project's one version, read from the source tree around this folder, and the wheel
carries it as krx/_version.py, since an installed package has no tree to read.

Each build works in a scratch folder of its own, removed when it ends, so that no
file of an earlier build (a module since removed) slips into the wheel and the
source folder stays as it is."""
from __future__ import annotations

import atexit
import importlib.util
import shutil
import tempfile
from pathlib import Path
from typing import Any

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def tree_version() -> str:
    # krx/_tree.py on its own: importing the package would load the library.
    spec = importlib.util.spec_from_file_location("krx_tree", HERE / "krx" / "_tree.py")
    assert spec is not None and spec.loader is not None
    tree: Any = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tree)
    return str(tree.version(HERE.parent))


VERSION = tree_version()


class BuildPy(build_py):
    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "krx" / "_version.py"
        target.write_text(f'"""Written by the build."""\n__version__ = "{VERSION}"\n')


SCRATCH = tempfile.mkdtemp(prefix="krx-build-")
atexit.register(shutil.rmtree, SCRATCH, True)

setup(version=VERSION, cmdclass={"build_py": BuildPy},
      options={"build": {"build_base": f"{SCRATCH}/build"}, "egg_info": {"egg_base": SCRATCH}})
