"""The project's source tree, when the package runs from one (python/krx/ beside
include/krx/krx.h), and the project's one version as the tree states it.

setup.py loads this file on its own (it must not import the package, which loads the
library), so it imports nothing of the package."""
from __future__ import annotations

import re
from pathlib import Path
from typing import Optional

HEADER = Path("include") / "krx" / "krx.h"


def root() -> Optional[Path]:
    """The source tree this package sits in, or None when it is installed."""
    tree = Path(__file__).resolve().parent.parent.parent
    return tree if (tree / HEADER).is_file() else None


def version(tree: Path) -> str:
    """The project's version: krx.h's KRX_VERSION_MAJOR, _MINOR and _PATCH, or, in a
    tree whose header has none yet, the top CMakeLists.txt's project(VERSION)."""
    header = (tree / HEADER).read_text(encoding="utf-8")
    parts = [re.search(rf"^\s*#\s*define\s+KRX_VERSION_{p}\s+(\d+)\s*$", header, re.M)
             for p in ("MAJOR", "MINOR", "PATCH")]
    if all(parts):
        return ".".join(m.group(1) for m in parts if m)
    cmake = (tree / "CMakeLists.txt").read_text(encoding="utf-8")
    m = re.search(r"\bproject\s*\(\s*krx\s+VERSION\s+(\d+\.\d+\.\d+)", cmake)
    if m is None:
        raise LookupError(f"no version in {tree / HEADER} nor in {tree / 'CMakeLists.txt'}")
    return m.group(1)
