"""Python binding of libkro, the client library of the motion controller.

    import kro
    with kro.connect("127.0.0.1", 8001) as ctl:
        print(ctl.command("?VR(0)"))

The library is found by `KRO_LIBRARY` (or `kro.load(path)` before first use), else the
installed one, else a build tree of the checkout this package lies in; never in the current
directory. `kro.native()` gives the C functions themselves, each with its prototype and a
check that raises KroError for a failure code.
"""

from ._native import (ConnectionRefused, ControllerError, HostUnreachable, KroError, LibraryNotFound, LinkError,
                      LinkTimeout, NameNotResolved, NoGreeting, UsageError, error_class, load, library_path,
                      result_name)
from ._native import library as native
from .constants import *  # noqa: F401,F403 - the named values of kro.h
from .controller import (Controller, Event, EventStream, TaskOutput, connect, encrypt_file, encrypt_project,
                         log_diagnostics, result_text, set_diagnostic_handler, silence_diagnostics, version)

__version__ = "0.2.0"
