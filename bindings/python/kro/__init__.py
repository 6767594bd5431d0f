"""Python binding of libkro, the client library of the motion controller.

    import kro
    with kro.connect("127.0.0.1", 8001, connect_timeout=5) as ctl:
        print(ctl.command("?VR(0)"))

Entry points:

- `connect(host, port, *, connect_timeout=None, probe_timeout=None, send_lock_wait=None)`
  opens a `Controller` on a link handle of its own; several may be open at once, each usable
  from its own thread. Close it, or use it in a `with` block.
- `Controller`: one method per operation, taking and returning Python values;
  `Controller.follow(program)` streams a task's output, `Controller.events()` every event,
  `Controller.subscribe(callback)` calls back with each; `afollow` and `aevents` are their
  asyncio forms.
- Errors: every failure raises a `KroError` with `code`, `name`, `text` and `reason` (the
  controller's own text of a refusal included): `ControllerError` for a refusal,
  `UsageError` (a ValueError) for a misused argument, `LinkError` (a ConnectionError) with
  `ConnectionRefused`, `HostUnreachable`, `NameNotResolved`, and `LinkTimeout` (a
  TimeoutError) with `NoGreeting`.
- Diagnostics: a controller's diagnostic lines go to the `logging` logger "kro" at DEBUG,
  never to standard output.
- Without a controller: `version()`, `result_text(code)`, `result_name(code)`,
  `encrypt_file`, `encrypt_project`.

The library is found by `KRO_LIBRARY` (or `load(path)` before first use), else the library
the package was built with, else the installed one, else a build tree of the checkout this
package lies in; never in the current directory. `native()` gives the C functions
themselves, each with its prototype and a check that raises KroError for a failure code;
`log_diagnostics`, `silence_diagnostics` and `set_diagnostic_handler` route the process
link's diagnostic lines, for scripts that use its unprefixed functions. The named values of
kro.h are attributes without the KRO_ prefix (`E_LOCKED`, `ITEM_LAST_ERROR_TEXT`).
"""

from . import constants as _constants
from ._native import (ConnectionRefused, ControllerError, HostUnreachable, KroError, LibraryNotFound, LinkError,
                      LinkTimeout, NameNotResolved, NoGreeting, UsageError, error_class, load, library_path,
                      result_name)
from ._native import library as native
from .constants import *  # noqa: F401,F403 - the named values of kro.h
from .controller import (AsyncEventStream, AsyncTaskOutput, Controller, Event, EventStream, Subscription,
                         TaskOutput, connect, encrypt_file, encrypt_project,
                         log_diagnostics, result_text, set_diagnostic_handler, silence_diagnostics, version)

__version__ = "0.2.0"

__all__ = [
    "connect", "Controller", "TaskOutput", "EventStream", "Event", "Subscription", "AsyncTaskOutput",
    "AsyncEventStream",
    "KroError", "ControllerError", "UsageError", "LinkError", "ConnectionRefused", "HostUnreachable",
    "NameNotResolved", "LinkTimeout", "NoGreeting", "LibraryNotFound", "error_class",
    "version", "result_text", "result_name", "encrypt_file", "encrypt_project",
    "load", "native", "library_path", "log_diagnostics", "silence_diagnostics", "set_diagnostic_handler",
] + sorted(name for name in vars(_constants) if name.isupper())
