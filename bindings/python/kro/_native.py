"""The C interface of libkro as ctypes sees it: finding and loading the library, and the
prototype of every export.

Nothing here is pythonic on purpose: each function takes the C arguments and returns
nothing useful, because its result code is checked on the way out and a failure raises
`KroError`. The face in `kro.controller` is built on top of these functions.
"""

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, List

from . import constants

# On 32-bit Windows the library's functions and its callbacks are __stdcall; everywhere else
# the platform's one C calling convention.
if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
    _Library = ctypes.WinDLL
    _FUNCTYPE = ctypes.WINFUNCTYPE
else:
    _Library = ctypes.CDLL
    _FUNCTYPE = ctypes.CFUNCTYPE

u32 = ctypes.c_uint32
i32 = ctypes.c_int32
text = ctypes.c_char_p  # a NUL-terminated text in, or a caller buffer out
pu32 = ctypes.POINTER(ctypes.c_uint32)
pu64 = ctypes.POINTER(ctypes.c_uint64)
pdouble = ctypes.POINTER(ctypes.c_double)
ptexts = ctypes.POINTER(ctypes.c_char_p)
block = ctypes.c_void_p  # untyped memory: global variable values, descriptors

# The handlers' texts come as raw pointers: `text` may hold NULs and is read with its length.
EventHandler = _FUNCTYPE(None, ctypes.c_void_p, u32, ctypes.c_char_p, ctypes.c_void_p, u32)
DiagnosticHandler = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, u32)

# Every export of kro.h with its parameters, in the header's order. All return uint32_t.
PROTOTYPES = {
    "KRO_SetEventHandler": [EventHandler, ctypes.c_void_p],
    "KRO_SetDiagnosticHandler": [DiagnosticHandler, ctypes.c_void_p],
    "KRO_GetResultText": [u32, text, u32, pu32],
    "KRO_GetVersion": [pu32, pu32, pu32],
    "KRO_SockConnect": [text, text, i32],
    "KRO_SockDisconnect": [],
    "KRO_IsSockConnect": [],
    "KRO_GetCtrInfo": [i32, i32, text, pu32],
    "KRO_GetCtrInfoSized": [i32, i32, text, u32, pu32],
    "KRO_SetCtrInfo": [i32, text, u32],
    "KRO_GetMotionInfo": [u32, i32, text],
    "KRO_GetMotionInfoSized": [u32, i32, text, u32, pu32],
    "KRO_SetMotionInfo": [u32, u32, text, i32],
    "KRO_RtCompile": [text],
    "KRO_RtRlsCompile": [text],
    "KRO_RtDbCompile": [text],
    "KRO_RtRun": [text],
    "KRO_RtStop": [text],
    "KRO_RtDbInit": [text],
    "KRO_RtDbQuit": [text],
    "KRO_RtDbBreakpoint": [text, u32],
    "KRO_RtDbClearpoint": [text, i32],
    "KRO_RtDbDeletepoints": [text],
    "KRO_CtrlReset": [],
    "KRO_WriteInitialValue": [],
    "KRO_ResetMotionInfo": [],
    "KRO_DelDecryptedSrc": [text],
    "KRO_RtDbRun": [text, pu32],
    "KRO_RtDbContinue": [text, pu32],
    "KRO_RtDbStep": [text, pu32],
    "KRO_RtDbNext": [text, pu32],
    "KRO_RtDbPause": [text, pu32],
    "KRO_RtGetDbgLocalVars": [text, text, text, pu32],
    "KRO_RtGetDbgLocalVarsSized": [text, text, text, u32, pu32],
    "KRO_CtrlGetGlobalVars": [u32, i32, u32, block],
    "KRO_CtrlGetGlobalVarsSized": [u32, i32, u32, block, u32, pu32],
    "KRO_CtrlSetGlobalVars": [u32, u32, u32, block],
    "KRO_GetVariables": [block, u32, text, pu32],
    "KRO_GetVariablesSized": [block, u32, text, u32, pu32],
    "KRO_GetAxesPosInfo": [pu32, pdouble, pdouble, u32],
    "KRO_Command": [text, text, pu32],
    "KRO_CommandSized": [text, text, u32, pu32],
    "KRO_CtrlLock": [text],
    "KRO_CtrlUnlock": [text],
    "KRO_GetPrgNameByID": [i32, text, pu32],
    "KRO_GetPrgNameByIDSized": [i32, text, u32, pu32],
    "KRO_GetPrgInfo": [text, u32, text, pu32],
    "KRO_GetPrgInfoSized": [text, u32, text, u32, pu32],
    "KRO_GetFileInfo": [text, i32, text, pu32],
    "KRO_GetFileInfoSized": [text, i32, text, u32, pu32],
    "KRO_GetKROFiles": [text, pu64],
    "KRO_AnyFileUpload": [text, text],
    "KRO_FileUpload": [text, text],
    "KRO_FileDownload": [text, text],
    "KRO_PrjUpload": [text, text],
    "KRO_PrjDownload": [text, text],
    "KRO_PrjNew": [text, text],
    "KRO_PrgNew": [text, text],
    "KRO_PrgCopy": [text, text, text],
    "KRO_PrgRename": [text, text, text],
    "KRO_PrgDelete": [text, text],
    "KRO_SetPrgType": [text, text, i32],
    "KRO_PrjEncrypt": [text, text, ptexts, i32, text],
    "KRO_FileEnCrypt": [text, text, text, text],
}


class LinkOptions(ctypes.Structure):
    """KRO_LinkOptions: a link handle's options (set `size` to ctypes.sizeof of it)."""

    _fields_ = [
        ("size", u32),
        ("connectTimeoutMs", u32),
        ("probeTimeoutMs", u32),
        ("sendLockWaitMs", u32),
        ("diagnostics", u32),
    ]


link = ctypes.c_void_p  # a KRO_Link *
plink = ctypes.POINTER(ctypes.c_void_p)
poptions = ctypes.POINTER(LinkOptions)

# The handles' own exports, and the twin of every export that works on a link: KRO_LinkX takes
# the handle first, then the arguments of KRO_X.
_NO_TWIN = {"KRO_GetResultText", "KRO_GetVersion", "KRO_PrjEncrypt", "KRO_FileEnCrypt"}
PROTOTYPES.update({"KRO_Link" + name[len("KRO_"):]: [link] + arguments
                   for name, arguments in list(PROTOTYPES.items()) if name not in _NO_TWIN})
PROTOTYPES.update({
    "KRO_LinkDefaultOptions": [poptions],
    "KRO_LinkCreate": [poptions, plink],
    "KRO_LinkDestroy": [link],
    "KRO_LinkGetOptions": [link, poptions],
    "KRO_LinkGetDetail": [link, u32, text, u32, pu32],
})

# Codes that are answers rather than failures for the function that returns them; the face
# turns them into values.
_ANSWERS = {
    "KRO_GetResultText": None,  # checked by hand: the text of a failure needs this function
    "KRO_IsSockConnect": {constants.E_LINK_DOWN},
    "KRO_LinkIsSockConnect": {constants.E_LINK_DOWN},
}


# The library's own codes; any other non-zero code is the controller's.
_LIBRARY_CODES = range(0x90000000, 0x90000132 + 1)
_NAMES = {value: name for name, value in vars(constants).items()
          if name.startswith("E_") and isinstance(value, int)}

# How long a failed call on a handle waits for the controller's text of its refusal, which
# travels on the other channel and may come just after the refusing reply.
REASON_WAIT_MS = 500


def result_name(code: int) -> str:
    """The name of a result code as this package spells it ("E_LOCKED"), or "CONTROLLER" for
    a code of the controller's own."""
    if code == constants.OK:
        return "OK"
    return _NAMES.get(code, "CONTROLLER" if code not in _LIBRARY_CODES else f"0x{code:08X}")


class KroError(Exception):
    """A call of the library that did not return KRO_OK.

    `code` is the result code (a library code E_*, or the controller's own code passed
    through), `name` its name (`result_name`), `text` the library's short text for it,
    `function` the export that returned it, and `reason` the detail the handle kept of the
    failure: the system's error, the controller's own text of a refusal. The reason is read
    when the error is raised, on the thread that made the call, so it is the call's own.
    """

    def __new__(cls, code: int, function: "str | None" = None, reason: str = "", *rest):
        # OSError subclasses would read the first arguments as errno and strerror.
        return super().__new__(cls, code)

    def __init__(self, code: int, function: "str | None" = None, reason: str = "") -> None:
        Exception.__init__(self, code)
        self.code = code
        self.name = result_name(code)
        self.function = function
        self.reason = reason
        self._text: "str | None" = None

    @property
    def text(self) -> str:
        """The library's short text for `code`."""
        # Asked for when wanted, not when raised: a sized query that retries calls nothing
        # between its two calls, so the reply the library holds for it stays held.
        if self._text is None:
            self._text = result_text(self.code)
        return self._text

    def __str__(self) -> str:
        where = f"{self.function}: " if self.function else ""
        # The handle's detail starts with the code's text; without one, the text stands alone.
        said = self.reason or self.text
        return f"{where}0x{self.code:08X} {self.name}: {said}"

    def __reduce__(self):
        return (type(self), (self.code, self.function, self.reason))


class ControllerError(KroError):
    """The controller refused the request with a code of its own; `reason` holds its text
    when it sent one."""


class UsageError(KroError, ValueError):
    """An argument the library refused, or a buffer too small for the value."""


class LinkError(KroError, ConnectionError):
    """The link to the controller failed, is down, or is not in a state for the call."""


class ConnectionRefused(LinkError, ConnectionRefusedError):
    """Nothing listens on the controller's port."""


class HostUnreachable(LinkError):
    """No route to the controller, or it did not answer the connection in time."""


class NameNotResolved(LinkError):
    """The host name or port could not be resolved."""


class LinkTimeout(LinkError, TimeoutError):
    """The controller did not answer before a deadline."""


class NoGreeting(LinkTimeout):
    """The controller accepted the connection but sent no greeting in time."""


_CLASSES = {
    constants.E_INVALID_ARGUMENT: UsageError,
    constants.E_BUFFER_TOO_SMALL: UsageError,
    constants.E_NOT_CONNECTED: LinkError,
    constants.E_LINK_DOWN: LinkError,
    constants.E_COMMUNICATION: LinkError,
    constants.E_LINK_CLOSING: LinkError,
    constants.E_DISCONNECT_FAILED: LinkError,
    constants.E_ALREADY_CONNECTED: LinkError,
    constants.E_CONNECTION_REFUSED: ConnectionRefused,
    constants.E_HOST_UNREACHABLE: HostUnreachable,
    constants.E_NAME_NOT_RESOLVED: NameNotResolved,
    constants.E_NO_GREETING: NoGreeting,
    constants.E_CONNECT_SETTINGS_FAILED: LinkTimeout,
    constants.E_SEND_LOCK_BUSY: LinkTimeout,
}


def error_class(code: int) -> type:
    """The KroError subclass a failure with `code` raises."""
    if code not in _LIBRARY_CODES:
        return ControllerError
    return _CLASSES.get(code, KroError)


def detail(handle, wait_ms: int = 0) -> str:
    """The calling thread's detail of its last failed call on `handle` (KRO_LinkGetDetail)."""
    function = library().KRO_LinkGetDetail
    length = ctypes.c_uint32(0)
    size = 256
    while True:
        buffer = ctypes.create_string_buffer(size)
        try:
            function(handle, wait_ms, buffer, size, ctypes.byref(length))
        except KroError as error:
            if error.code == constants.E_BUFFER_TOO_SMALL and length.value >= size:
                size, wait_ms = length.value + 1, 0
                continue
            return ""
        return buffer.raw[: length.value].decode("utf-8", "replace")


def _raise(result, function, arguments):
    name = function.__name__
    reason = ""
    # The twins on a handle leave a detail for the calling thread; a too-small buffer is the
    # sized functions' ordinary answer, asked about again at once, so no detail is read then.
    if name.startswith("KRO_Link") and arguments and arguments[0] and result != constants.E_BUFFER_TOO_SMALL \
            and name not in ("KRO_LinkCreate", "KRO_LinkDefaultOptions", "KRO_LinkGetDetail", "KRO_LinkDestroy"):
        wait = REASON_WAIT_MS if result not in _LIBRARY_CODES else 0
        reason = detail(arguments[0], wait)
    raise error_class(result)(result, name, reason)


class LibraryNotFound(OSError):
    """No libkro could be found, or the one named could not be loaded."""


def _check(result, function, arguments):
    if result != constants.OK:
        _raise(result, function, arguments)
    return result


def _check_allowing(codes):
    def check(result, function, arguments):
        if result != constants.OK and result not in codes:
            _raise(result, function, arguments)
        return result

    return check


def _library_names():
    if sys.platform == "win32":
        return ["kro.dll", "libkro.dll"]
    if sys.platform == "darwin":
        return ["libkro.0.dylib", "libkro.dylib"]
    return ["libkro.so.0", "libkro.so"]


def _is_plain_build(directory):
    """False for a build tree made with a sanitizer: its library cannot be loaded into an
    interpreter that was not started with the sanitizer's runtime (the process would end)."""
    try:
        with open(os.path.join(directory, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            return "-fsanitize" not in cache.read()
    except OSError:
        return True


def candidates() -> List[str]:
    """The paths and names tried, in order, when no library is named explicitly.

    First the library the package was built with, when it came from a build tree or an
    install (which name it in `kro._built`). Then the installed library: the prefix the package itself is installed under (its
    lib directories), then what the system's loader knows (`ctypes.util.find_library`).
    Then the build trees of the checkout the package lies in (`build/` first, then the other
    `build*/` directories, newest library first), skipping sanitizer builds. The current directory is never
    searched: a library planted there must not be picked up by accident.
    """
    package = os.path.dirname(os.path.abspath(__file__))
    names = _library_names()
    found = []

    # The library the package was built or installed with (_built.py, written by the build
    # tree's copy and by the install).
    try:
        from . import _built
    except ImportError:
        _built = None
    built_with = getattr(_built, "LIBRARY", None)
    if built_with and os.path.isfile(built_with):
        found.append(built_with)

    # Installed beside the package: PREFIX/lib/pythonX.Y/site-packages/kro -> PREFIX/lib.
    ancestor = package
    for _ in range(5):
        ancestor = os.path.dirname(ancestor)
        for libdir in ("lib", "lib64", os.path.join("lib", getattr(sys.implementation, "_multiarch", "")), "bin"):
            for name in names:
                path = os.path.normpath(os.path.join(ancestor, libdir, name))
                if os.path.isfile(path) and path not in found:
                    found.append(path)

    system = ctypes.util.find_library("kro")
    if system:
        found.append(system)

    # The checkout: bindings/python/kro -> the repository root.
    root = os.path.dirname(os.path.dirname(os.path.dirname(package)))
    try:
        builds = sorted(entry for entry in os.listdir(root) if entry.startswith("build"))
    except OSError:
        builds = []
    built = []
    for entry in builds:
        directory = os.path.join(root, entry)
        if not os.path.isdir(directory) or not _is_plain_build(directory):
            continue
        for name in names:
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                built.append((entry != "build", -os.path.getmtime(path), path))
                break
    # build/ (the README's tree) first, then the library built last.
    return found + [path for _, _, path in sorted(built)]


def _declare(library):
    for name, argtypes in PROTOTYPES.items():
        function = getattr(library, name, None)
        if function is None:
            continue
        function.argtypes = argtypes
        function.restype = u32
        allowed = _ANSWERS.get(name, ())
        if allowed is None:
            continue
        function.errcheck = _check_allowing(allowed) if allowed else _check
    return library


_lock = threading.Lock()
_library = None
_library_path = None


def load(path: "str | os.PathLike[str] | None" = None) -> ctypes.CDLL:
    """Loads libkro and returns it with every export declared.

    `path`, else the KRO_LIBRARY environment variable, names the library explicitly; a named
    library that cannot be loaded is an error, never a reason to try another. Without one,
    the places of `candidates()` are tried in order. The library is loaded once per process
    (its link state is the process's): a second call returns the same library, and naming
    another one then is an error.
    """
    global _library, _library_path
    explicit = path or os.environ.get("KRO_LIBRARY") or None
    with _lock:
        if _library is not None:
            if explicit and os.path.abspath(explicit) != os.path.abspath(_library_path):
                raise LibraryNotFound(f"libkro is already loaded from {_library_path}, not {explicit}")
            return _library
        if explicit:
            # A bare name would make the loader search, the current directory included on
            # some systems; an explicit library is taken by its path.
            explicit = os.path.abspath(explicit)
            try:
                library = _Library(explicit)
            except OSError as error:
                raise LibraryNotFound(f"cannot load libkro from {explicit}: {error}") from error
            chosen = explicit
        else:
            library, chosen, problems = None, None, []
            for candidate in candidates():
                try:
                    library = _Library(candidate)
                    chosen = candidate
                    break
                except OSError as error:
                    problems.append(f"{candidate}: {error}")
            if library is None:
                tried = "; ".join(problems) or "no installed library and no build tree found"
                raise LibraryNotFound(f"libkro not found (set KRO_LIBRARY to its path): {tried}")
        _library = _declare(library)
        _library_path = chosen
        return _library


def library() -> ctypes.CDLL:
    """The loaded library with every export declared, loading it as `load()` does on first
    use: the C functions themselves (`kro.native().KRO_LinkRtRun(...)`)."""
    return _library if _library is not None else load()


def library_path() -> "str | None":
    """The path of the library loaded, or None before it is loaded."""
    return _library_path


def require(name: str) -> Any:
    """The export `name`; LibraryNotFound when the loaded library is older than it."""
    function = getattr(library(), name, None)
    if function is None:
        raise LibraryNotFound(f"{_library_path} has no {name}: it is older than this binding")
    return function


def result_text(code: int) -> str:
    """The library's text for `code`."""
    function = library().KRO_GetResultText
    length = ctypes.c_uint32(0)
    buffer = ctypes.create_string_buffer(128)
    function(code, buffer, len(buffer), ctypes.byref(length))
    if length.value >= len(buffer):
        buffer = ctypes.create_string_buffer(length.value + 1)
        function(code, buffer, len(buffer), ctypes.byref(length))
    return buffer.value.decode("utf-8", "replace")
