"""krx.lib against include/krx/krx.h: every declaration bound, with the header's types."""
from __future__ import annotations

import ctypes
import re
from ctypes import (POINTER, c_char, c_char_p, c_int, c_int32, c_ssize_t, c_uint8, c_uint16,
                    c_uint32, c_void_p)
from types import SimpleNamespace
from typing import Any, Dict, List

import pytest

import krx
import krx_header
from conftest import ROOT
from krx import _declarations
from krx._library import Function

HEADER = ROOT / "include" / "krx" / "krx.h"

# The C types of the header and the ctypes types that pass them. `const char*` is a
# string in (bytes or None); `char*` a buffer the library writes (create_string_buffer).
SCALARS: Dict[str, Any] = {"int": c_int, "int32_t": c_int32, "uint32_t": c_uint32,
                           "uint16_t": c_uint16, "uint8_t": c_uint8, "intptr_t": c_ssize_t}


def expected_ctype(c_type: str, typedefs: Dict[str, str]) -> Any:
    t = typedefs.get(c_type, c_type)
    if t == "void":
        return None
    function = re.fullmatch(r"(.+)\(\*\)\((.*)\)", t)
    if function:  # ctypes keeps one CFUNCTYPE per signature: the same object
        params = [p for p in function.group(2).split(", ") if p]
        return ctypes.CFUNCTYPE(expected_ctype(function.group(1), typedefs),
                                *(expected_ctype(p, typedefs) for p in params))
    if t == "const char*":
        return c_char_p
    if t in ("void*", "const void*"):
        return c_void_p
    if t.endswith("*") and not t.endswith("**"):
        base = t[:-1].removeprefix("const ").strip()
        base = typedefs.get(base, base)
        if base == "char":
            return POINTER(c_char)
        if base in SCALARS:
            return POINTER(SCALARS[base])
        if base.startswith("struct ") and base[7:] in _declarations.STRUCTS:
            return POINTER(_declarations.STRUCTS[base[7:]])
    elif t in SCALARS:
        return SCALARS[t]
    raise krx_header.HeaderError(f"no ctypes type for the C type {c_type!r}: teach this check"
                                 f" and python/krx/_declarations.py")


def _name(t: Any) -> str:
    return "None" if t is None else t.__name__


def member_ctype(m: krx_header.Member) -> Any:
    if m.type == "char" and m.length is not None:
        return c_char * m.length
    if m.type in SCALARS and m.length is None:
        return SCALARS[m.type]
    raise krx_header.HeaderError(f"no ctypes type for the member {m.type} {m.name}: teach"
                                 f" this check and python/krx/_declarations.py")


def _same_ctype(a: Any, b: Any) -> bool:
    if issubclass(a, ctypes.Array) and issubclass(b, ctypes.Array):
        return a._type_ is b._type_ and a._length_ == b._length_
    return a is b


def struct_problems(header: krx_header.Header, structs: Dict[str, Any]) -> List[str]:
    """What keeps `structs` (ctypes Structures by name) from the header's layouts."""
    problems = []
    for name, members in header.structs.items():
        s = structs.get(name)
        if s is None:
            problems.append(f"krx.h defines struct {name}; add its Structure to STRUCTS in"
                            f" python/krx/_declarations.py")
            continue
        fields = [(f[0], f[1]) for f in s._fields_]
        expected = [(m.name, member_ctype(m)) for m in members]
        if len(fields) != len(expected) or any(
                fn != en or not _same_ctype(ft, et) for (fn, ft), (en, et) in zip(fields, expected)):
            problems.append(f"{name}: the Structure's fields {[(n, _name(t)) for n, t in fields]}"
                            f" are not the header's {[(n, _name(t)) for n, t in expected]}")
    for name in structs.keys() - header.structs.keys():
        problems.append(f"STRUCTS holds {name}, which krx.h does not define: remove it")
    return problems


def binding_problems(header: krx_header.Header, lib: Any) -> List[str]:
    """What keeps `lib` from being the header's interface, one line each."""
    problems = []
    bound = {n: f for n, f in vars(lib).items() if isinstance(f, Function)}
    for name, decl in header.functions.items():
        c = f"{decl.result} {name}({', '.join(decl.params)})"
        if name not in bound:
            problems.append(f"krx.h declares {c}; krx.lib lacks it: add its row to"
                            f" python/krx/_declarations.py")
            continue
        f = bound[name]
        result = expected_ctype(decl.result, header.typedefs)
        params = tuple(expected_ctype(p, header.typedefs) for p in decl.params)
        if f.restype is not result:
            problems.append(f"{c}: krx.lib.{name}.restype is {_name(f.restype)},"
                            f" not {_name(result)}")
        if tuple(f.argtypes) != params:
            problems.append(f"{c}: krx.lib.{name}.argtypes are"
                            f" ({', '.join(map(_name, f.argtypes))}), not"
                            f" ({', '.join(map(_name, params))})")
    for name in bound.keys() - header.functions.keys():
        problems.append(f"krx.lib.{name} is declared in no krx.h: remove its row")
    for name, data in header.data.items():
        item = SCALARS.get(data.type)
        value = getattr(lib, name, None)
        if item is None:
            problems.append(f"krx.h exports {name} of the type {data.type}: teach this check")
        elif data.array and not (isinstance(value, ctypes.Array) and value._type_ is item
                                 and len(value) > 0):
            problems.append(f"krx.lib.{name} is not a non-empty array of {item.__name__}")
        elif not data.array and not isinstance(value, item):
            problems.append(f"krx.lib.{name} is not a {item.__name__}")
    for name, value in header.defines.items():
        if getattr(lib, name, None) != value:
            problems.append(f"krx.h defines {name} as {value}; krx.lib.{name} is"
                            f" {getattr(lib, name, None)!r}")
    return problems


def test_the_constants_and_data_are_typed_for_checkers() -> None:
    # A type checker sees what Library annotates; any other attribute is a Function.
    named = set(_declarations.CONSTANTS) | set(_declarations.DATA_LENGTHS) | set(
        _declarations.DATA_ARRAYS)
    assert named <= set(krx.Library.__annotations__), named - set(krx.Library.__annotations__)
    assert all(krx.Library.__annotations__[n] == "int" for n in _declarations.CONSTANTS)


def test_krx_lib_binds_every_declaration_of_the_header_with_its_types() -> None:
    header = krx_header.read(HEADER)
    assert len(header.functions) > 150 and header.data and header.defines  # the header was read
    problems = binding_problems(header, krx.lib) + struct_problems(header, _declarations.STRUCTS)
    assert not problems, "\n".join(problems)
    assert header.structs, "the header's structs were read"


# Doc comments of every style around declarations, a declaration across lines with a
# comment inside, a spliced #define, and comment text that looks like code.
FIXTURE = r'''
/** The first function.
 *  KRX_API int NotDeclared(void);   <- inside a comment: no declaration */
KRX_API int First(PortHandle h,   /* the port */
                  const uint8_t* data, // the bytes; a ";" here ends nothing
                  uint32_t n);
/// Returns the text, never NULL.
KRX_API const char* Text(int32_t number);  ///< trailing note
#define KRX_FIXTURE_LIMIT \
    (27)
#define KRX_FIXTURE_FLAG
KRX_API void NoResult(void);
KRX_API extern const uint16_t Length; /* "a /* string" in a comment */
'''


def test_the_check_reads_commented_headers_and_names_each_wrong_binding() -> None:
    header = krx_header.parse("typedef int32_t PortHandle;" + FIXTURE)
    assert header.functions == {
        "First": krx_header.Function("First", "int",
                                     ("PortHandle", "const uint8_t*", "uint32_t")),
        "Text": krx_header.Function("Text", "const char*", ("int32_t",)),
        "NoResult": krx_header.Function("NoResult", "void", ()),
    }
    assert header.data == {"Length": krx_header.Data("Length", "uint16_t", False)}
    assert header.defines == {"KRX_FIXTURE_LIMIT": 27}

    def fn(result: Any, *params: Any) -> Any:
        c = ctypes.CDLL(None)["strlen"]  # a new function object to hold the types
        c.restype, c.argtypes = result, list(params)
        return Function(c, "x")

    lib = SimpleNamespace(
        First=fn(c_int, c_int32, POINTER(c_uint16), c_uint32),  # data mistyped
        Text=fn(POINTER(c_char), c_int32),                       # result mistyped
        Stale=fn(c_int),                                          # in no header
        Length=c_uint16(4), KRX_FIXTURE_LIMIT=27)                 # NoResult missing
    problems = binding_problems(header, lib)
    assert len(problems) == 4, problems
    for name in ("First", "Text", "NoResult", "Stale"):
        assert sum(name in p for p in problems) == 1, (name, problems)


@pytest.mark.parametrize("text", [
    "KRX_API int (*Callback)(int);",                          # function pointer
    "typedef struct { int a : 3; } Bits;",                    # a bit-field
    "typedef struct A { int a; } B;",                         # two names for one struct
    "KRX_API int Two(int a); KRX_API int Sum(int a, ...);",  # variadic
])
def test_the_check_stops_at_what_it_cannot_read(text: str) -> None:
    with pytest.raises(krx_header.HeaderError):
        krx_header.parse(text)


def test_the_check_reads_a_function_pointer_type() -> None:
    header = krx_header.parse("typedef int (*Box)(void* owner, const char* text);"
                              "KRX_API void SetBox(Box box);")
    assert header.typedefs["Box"] == "int(*)(void*, const char*)"
    assert header.functions["SetBox"].params == ("Box",)
    assert expected_ctype("Box", header.typedefs) is ctypes.CFUNCTYPE(c_int, c_void_p, c_char_p)


def test_the_check_reads_a_struct_and_names_a_structure_that_differs() -> None:
    header = krx_header.parse("typedef struct Pair { uint32_t size; char name[8]; int32_t n; }"
                              " Pair; KRX_API int Fill(Pair* p);")
    assert header.structs == {"Pair": (krx_header.Member("size", "uint32_t", None),
                                       krx_header.Member("name", "char", 8),
                                       krx_header.Member("n", "int32_t", None))}
    assert header.typedefs["Pair"] == "struct Pair"

    class Right(ctypes.Structure):
        _fields_ = [("size", c_uint32), ("name", c_char * 8), ("n", c_int32)]

    class Short(ctypes.Structure):
        _fields_ = [("size", c_uint32), ("name", c_char * 7), ("n", c_int32)]

    class Renamed(ctypes.Structure):
        _fields_ = [("size", c_uint32), ("label", c_char * 8), ("n", c_int32)]

    assert struct_problems(header, {"Pair": Right}) == []
    for wrong in (Short, Renamed):
        problems = struct_problems(header, {"Pair": wrong})
        assert len(problems) == 1 and problems[0].startswith("Pair: "), problems
    assert len(struct_problems(header, {})) == 1
    assert len(struct_problems(header, {"Pair": Right, "Stale": Right})) == 1
