"""The package as a module: what `import *` gives, what help() shows, its version, and
where it looks for the library."""
from __future__ import annotations

import builtins
import pydoc
from pathlib import Path
from typing import Any, Dict, Optional

import pytest

import krx
from conftest import ROOT
from krx import _library, _tree


def test_import_star_gives_the_public_names_and_leaves_open_alone() -> None:
    names: Dict[str, Any] = {}
    exec("from krx import *", names)
    assert "open" not in names and eval("open", names) is builtins.open
    assert {n for n in names if n != "__builtins__"} == set(krx.__all__)
    assert callable(krx.open) and krx.open is not builtins.open


def test_help_shows_every_attribute_of_a_port_and_of_ee_info() -> None:
    page = pydoc.render_doc(krx.Port, renderer=pydoc.plaintext)
    for name, doc in [("port", "The COM number"), ("device", "The device the port was opened"),
                      ("timeout", "The port's timeout in seconds"),
                      ("timeout_ms", "The port's timeout in whole milliseconds")]:
        assert f" |  {name}\n |      {doc}" in page, name
    assert "phone firmware" in (krx.EeInfo.space.__doc__ or "")


# What the docs promise of waits and checks that a reader cannot see from the outside.
@pytest.mark.parametrize("what, says", [
    (krx.open, "waits 100 ms for the\n    line to settle"),
    (krx.Port.timeout, "and every write"),
    (krx.Port.receive, "a timeout under 50 ms still waits 50 ms"),
    (krx.Port.ping, "waits up to one more port timeout"),
    (krx.Port.ee_read, "raises ValueError after\n        that transfer"),
])
def test_the_docs_state_the_waits(what: Any, says: str) -> None:
    assert says in (what.__doc__ or "")


# The header is the one place of the version: a project(VERSION) beside it is not read.
@pytest.mark.parametrize("header, version", [
    ("#define KRX_VERSION_MAJOR 1\n#  define KRX_VERSION_MINOR 12\n#define KRX_VERSION_PATCH 3\n",
     "1.12.3"),
    ("#define KRX_VERSION_MAJOR 1\n", None),
    ("", None),
])
def test_the_version_is_read_from_the_header_alone(
        tmp_path: Path, header: str, version: Optional[str]) -> None:
    (tmp_path / "include" / "krx").mkdir(parents=True)
    (tmp_path / "include" / "krx" / "krx.h").write_text(header)
    (tmp_path / "CMakeLists.txt").write_text("project(krx VERSION 9.9.9 LANGUAGES C CXX)")
    if version is None:
        with pytest.raises(LookupError, match="KRX_VERSION_MAJOR"):
            _tree.version(tmp_path)
    else:
        assert _tree.version(tmp_path) == version
    assert krx.__version__ == _tree.version(ROOT)


def test_on_windows_the_library_is_krx_dll_beside_the_package_then_on_path(
        tmp_path: Path) -> None:
    package, a, b, c = (tmp_path / n for n in ("krx", "a", "b", "c"))
    for folder in (package, a, b, c):
        folder.mkdir()
    for folder in (package, c):
        (folder / "krx.dll").touch()
    path = ";".join([str(a), "", str(c), str(b)])
    assert _library.windows_candidates(package, path, ";") == [
        str(package / "krx.dll"), str(c / "krx.dll")]
    (package / "krx.dll").unlink()
    assert _library.windows_candidates(package, "", ";") == []
