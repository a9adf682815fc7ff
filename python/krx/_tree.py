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
    """The project's version: krx.h's KRX_VERSION_MAJOR, _MINOR and _PATCH."""
    header = (tree / HEADER).read_text(encoding="utf-8")
    parts = [re.search(rf"^\s*#\s*define\s+KRX_VERSION_{p}\s+(\d+)\s*$", header, re.M)
             for p in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        raise LookupError(f"no KRX_VERSION_MAJOR, _MINOR and _PATCH in {tree / HEADER}")
    return ".".join(m.group(1) for m in parts if m)
