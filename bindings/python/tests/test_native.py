"""The binding's C layer against kro.h: every export declared with the header's types, every
named value equal, and the rules by which the library is found."""

import ctypes
import os
import re
import shutil
import subprocess
import sys

import pytest

import kro
from kro import _native
from conftest import HEADER, HERE

# The ctypes type that each C parameter type of kro.h must be declared with.
C_TYPES = {
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "const char *": ctypes.c_char_p,
    "char *": ctypes.c_char_p,
    "uint32_t *": ctypes.POINTER(ctypes.c_uint32),
    "const uint32_t *": ctypes.POINTER(ctypes.c_uint32),
    "uint64_t *": ctypes.POINTER(ctypes.c_uint64),
    "double *": ctypes.POINTER(ctypes.c_double),
    "void *": ctypes.c_void_p,
    "const void *": ctypes.c_void_p,
    "const char *const *": ctypes.POINTER(ctypes.c_char_p),
    "KRO_EventHandler": _native.EventHandler,
    "KRO_DiagnosticHandler": _native.DiagnosticHandler,
    "KRO_Link *": ctypes.c_void_p,
    "KRO_Link * *": ctypes.POINTER(ctypes.c_void_p),
    "KRO_LinkOptions *": ctypes.POINTER(_native.LinkOptions),
    "const KRO_LinkOptions *": ctypes.POINTER(_native.LinkOptions),
}


def header_exports():
    """{name: [C parameter types]} of every KRO_API declaration, in header order."""
    source = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    exports = {}
    for result, name, parameters in re.findall(r"KRO_API\((\w+)\)\s+(\w+)\s*\(([^)]*)\)\s*;", source):
        assert result == "uint32_t", name
        types = []
        for parameter in parameters.split(","):
            parameter = " ".join(parameter.split())
            if parameter in ("void", ""):
                continue
            # Drop the parameter's name; keep the type with its stars, spaced as in C_TYPES.
            declared = re.sub(r"\s*\b\w+$", "", parameter)
            declared = re.sub(r"\s*\*\s*", " *", declared).replace("* const", "*const").strip()
            types.append(declared)
        exports[name] = types
    return exports


def header_values():
    source = HEADER.read_text()
    values = {}
    for name, number in re.findall(r"^#define (KRO_\w+)\s+(0x[0-9a-fA-F]+|\d+)u?\b", source, re.M):
        if not name.startswith("KRO_VERSION"):
            values[name] = int(number, 0)
    return values


def test_every_export_of_the_header_is_declared_with_its_types():
    exports = header_exports()
    assert len(exports) > 50
    assert sorted(exports) == sorted(_native.PROTOTYPES), "kro.h and the binding name different exports"
    for name, types in exports.items():
        assert [C_TYPES[t] for t in types] == _native.PROTOTYPES[name], name


def test_the_loaded_library_has_every_export_with_its_prototype():
    library = kro.native()
    for name, argtypes in _native.PROTOTYPES.items():
        function = getattr(library, name)
        assert function.argtypes == argtypes and function.restype is ctypes.c_uint32, name


def test_named_values_equal_the_header():
    values = header_values()
    assert len(values) > 50
    for name, value in values.items():
        assert getattr(kro, name[len("KRO_"):]) == value, name
    # And no result code of the binding is unknown to the header.
    codes = {n for n in dir(kro.constants) if n.startswith("E_")}
    assert codes == {n[len("KRO_"):] for n in values if n.startswith("KRO_E_")}


def test_a_failure_raises_kro_error_with_the_code_and_its_text():
    library = kro.native()
    library.KRO_SockDisconnect()
    with pytest.raises(kro.KroError) as raised:
        library.KRO_RtCompile(b"main")
    assert raised.value.code == kro.E_NOT_CONNECTED
    assert raised.value.function == "KRO_RtCompile"
    assert raised.value.text == kro.result_text(kro.E_NOT_CONNECTED) and raised.value.text
    assert "0x90000003" in str(raised.value)
    # A code the library does not know is the controller's, and reads as such.
    assert "A0000003" in kro.result_text(0xA0000003).upper()


def test_version_is_the_loaded_library_s():
    major, minor, patch = kro.version()
    assert (major, minor, patch) >= (0, 2, 0)
    assert kro.__version__.split(".")[:2] == [str(major), str(minor)]


def run_python(code, cwd, pythonpath=HERE.parent, **environment):
    """Runs `code` in a fresh interpreter, with KRO_LIBRARY only when given."""
    env = {k: v for k, v in os.environ.items() if k != "KRO_LIBRARY"}
    env.update(environment)
    env["PYTHONPATH"] = str(pythonpath)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=30)


def test_an_explicit_library_that_does_not_load_is_an_error_not_a_fallback(tmp_path):
    bogus = tmp_path / "libkro.so"
    bogus.write_bytes(b"not a library")
    done = run_python("import kro; kro.version()", tmp_path, KRO_LIBRARY=str(bogus))
    assert done.returncode != 0
    assert "LibraryNotFound" in done.stderr and str(bogus) in done.stderr


def test_a_library_in_the_current_directory_is_never_a_candidate(tmp_path):
    for name in ("libkro.so", "libkro.so.0", "kro.dll", "libkro.dylib"):
        (tmp_path / name).write_bytes(b"planted")
    done = run_python("import kro._native as n; print('\\n'.join(n.candidates()))", tmp_path)
    assert done.returncode == 0, done.stderr
    for candidate in done.stdout.split():
        assert os.path.dirname(os.path.abspath(candidate)) != str(tmp_path), candidate


def test_a_text_argument_with_a_nul_is_refused_before_the_call():
    with pytest.raises(ValueError):
        kro.Controller().compile("main\0other")


def test_the_named_library_is_the_one_loaded(tmp_path):
    named = os.environ.get("KRO_LIBRARY") or kro.library_path()
    done = run_python("import kro; kro.version(); print(kro.library_path())", tmp_path, KRO_LIBRARY=named)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == os.path.abspath(named)


def test_an_installed_package_finds_the_library_of_its_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    shutil.copytree(HERE.parent / "kro", prefix / "share" / "kro" / "python" / "kro")
    (prefix / "lib").mkdir()
    shutil.copy(os.environ.get("KRO_LIBRARY") or kro.library_path(), prefix / "lib" / "libkro.so.0")
    done = run_python("import kro; kro.version(); print(kro.library_path())", tmp_path,
                      pythonpath=prefix / "share" / "kro" / "python")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(prefix / "lib" / "libkro.so.0")
