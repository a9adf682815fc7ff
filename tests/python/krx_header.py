"""Reads the declarations of include/krx/krx.h the way a C compiler sees them.

Line splices are joined and comments removed first (doc comments of any style may
surround a declaration), then preprocessor lines are set aside, keeping the integer
#defines, and what remains is split into statements. A statement this reader does not
understand is an error, so a new kind of declaration in the header stops the check
instead of slipping past it.
"""
from __future__ import annotations

import ast
import re
from dataclasses import dataclass, field
from pathlib import Path

EXPORT = "KRX_API"

_LEXEME = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|/\*.*?\*/|//[^\n]*', re.S)
_IDENT = r"[A-Za-z_]\w*"


class HeaderError(ValueError):
    """The header holds something this reader does not understand."""


@dataclass(frozen=True)
class Function:
    name: str
    result: str
    params: tuple[str, ...]  # types only, normalised ("const uint8_t*")


@dataclass(frozen=True)
class Data:
    name: str
    type: str  # without extern and const
    array: bool


@dataclass(frozen=True)
class Member:
    name: str
    type: str
    length: int | None  # an array's element count; None for a scalar


@dataclass
class Header:
    functions: dict[str, Function]
    data: dict[str, Data]
    typedefs: dict[str, str]  # a struct's name stands for "struct NAME"
    defines: dict[str, int]
    structs: dict[str, tuple[Member, ...]] = field(default_factory=dict)


def strip_comments(text: str) -> str:
    """Joins backslash-newline splices, then replaces every comment by one blank."""
    text = text.replace("\\\r\n", "").replace("\\\n", "")

    def keep_literals(m: re.Match[str]) -> str:
        s = m.group(0)
        return " " if s.startswith("/") else s

    return _LEXEME.sub(keep_literals, text)


def normalise_type(t: str) -> str:
    """'const  uint8_t *' -> 'const uint8_t*'; array parameters are pointers."""
    t = re.sub(r"\s+", " ", t).strip()
    t = re.sub(r"\s*\*\s*", "*", t)
    return t


def _split_params(text: str) -> tuple[str, ...]:
    text = text.strip()
    if text in ("", "void"):
        return ()
    if "(" in text or "..." in text:
        raise HeaderError(f"parameter list the check does not read: ({text})")
    types = []
    for param in text.split(","):
        param = normalise_type(param)
        array = param.endswith("[]")
        if array:
            param = param[:-2].strip()
        m = re.fullmatch(rf"(.*[\s*])({_IDENT})", param)
        # "uint8_t* data" names its parameter; "uint8_t*" or "int" alone does not.
        if m and m.group(1).strip() not in ("", "const", "unsigned", "signed"):
            param = m.group(1)
        types.append(normalise_type(param) + ("*" if array else ""))
    return tuple(types)


def _declaration(stmt: str) -> Function | Data:
    body = stmt.split(EXPORT, 1)[1].strip()
    if EXPORT in body:
        raise HeaderError(f"two declarations in one statement: {stmt}")
    m = re.fullmatch(rf"extern\s+(.+?)\s*\b({_IDENT})\s*(\[\s*\])?", body, re.S)
    if m:
        t = normalise_type(re.sub(r"\bconst\b", "", m.group(1)))
        return Data(m.group(2), t, m.group(3) is not None)
    m = re.fullmatch(rf"(.+?)\s*\b({_IDENT})\s*\((.*)\)", body, re.S)
    if not m:
        raise HeaderError(f"declaration the check does not read: {stmt}")
    return Function(m.group(2), normalise_type(m.group(1)), _split_params(m.group(3)))


_STRUCT = re.compile(rf"typedef\s+struct\s+(?:({_IDENT})\s*)?\{{([^{{}}]*)\}}\s*({_IDENT})\s*;")


def _members(name: str, body: str) -> tuple[Member, ...]:
    members = []
    for stmt in body.split(";"):
        stmt = re.sub(r"\s+", " ", stmt).strip()
        if not stmt:
            continue
        m = re.fullmatch(rf"((?:const )?(?:unsigned )?{_IDENT}) ({_IDENT})(?: ?\[ ?(\d+) ?\])?", stmt)
        if not m:
            raise HeaderError(f"member of {name} the check does not read: {stmt}")
        members.append(Member(m.group(2), m.group(1), int(m.group(3)) if m.group(3) else None))
    return tuple(members)


def _take_structs(code: str, header: Header) -> str:
    """Reads each `typedef struct [TAG] { members } NAME;` and takes it out of `code`."""
    def take(m: re.Match[str]) -> str:
        tag, name = m.group(1), m.group(3)
        if tag not in (None, name):
            raise HeaderError(f"struct {tag} is typedef'd as {name}: give both one name")
        header.structs[name] = _members(name, m.group(2))
        header.typedefs[name] = f"struct {name}"
        return ";"
    return _STRUCT.sub(take, code)


def _define(line: str) -> tuple[str, int] | None:
    m = re.fullmatch(rf"#\s*define\s+({_IDENT})\s+(.+)", line.strip())
    if not m:
        return None  # a flag macro, or a function-like one: not a value
    value = re.sub(rf"\(\s*{_IDENT}\s*\)", "", m.group(2))  # casts: ((PortHandle)-1)
    try:
        number = ast.literal_eval(value.strip())
    except (ValueError, SyntaxError):
        return None
    return (m.group(1), number) if isinstance(number, int) else None


def parse(text: str) -> Header:
    code_lines, defines = [], {}
    for line in strip_comments(text).splitlines():
        if line.lstrip().startswith("#"):
            d = _define(line)
            if d:
                defines[d[0]] = d[1]
        else:
            code_lines.append(line)
    code = " ".join(code_lines)
    code = re.sub(r'extern\s*"C"\s*\{', " ", code)
    # The calling convention (__cdecl on Windows), which ctypes.CDLL calls with.
    code = re.sub(r"\bKRX_CALL\b", " ", code)
    header = Header({}, {}, {}, defines)
    code = _take_structs(code, header)
    for stmt in code.split(";"):
        stmt = re.sub(r"\s+", " ", stmt).strip().lstrip("}").strip()
        if not stmt:
            continue
        if EXPORT in stmt:
            d = _declaration(stmt)
            table = header.functions if isinstance(d, Function) else header.data
            if d.name in table:
                raise HeaderError(f"{d.name} is declared twice")
            table[d.name] = d  # type: ignore[index]
            continue
        m = re.fullmatch(rf"typedef\s+([\w\s*]+?)\s*\(\s*\*\s*({_IDENT})\s*\)\s*\((.*)\)", stmt)
        if m:  # a function pointer: "int(*)(void*, const char*)"
            params = ", ".join(_split_params(m.group(3)))
            header.typedefs[m.group(2)] = f"{normalise_type(m.group(1))}(*)({params})"
            continue
        m = re.fullmatch(rf"typedef\s+([\w\s*]+?)\s*\b({_IDENT})", stmt)
        if not m:
            raise HeaderError(f"statement the check does not read: {stmt}")
        header.typedefs[m.group(2)] = normalise_type(m.group(1))
    return header


def read(path: Path) -> Header:
    return parse(path.read_text(encoding="utf-8"))
