"""The pythonic face of libkro: a controller handle whose methods take and return Python
values, events as iterators, diagnostics into `logging`.

Each `Controller` owns a link handle of its own, so several controllers can be open in one
interpreter, each usable from its own thread (and from several: one command exchange at a
time per handle). The handle's diagnostic lines go to the `logging` logger "kro" at DEBUG,
never to standard output.

Texts: names, settings, replies and the other texts the controller answers come back as
`str`, decoded with the handle's `encoding` and the "surrogateescape" error handler, so any
byte survives (`text.encode(encoding, "surrogateescape")` gives the bytes back). Data that is
binary by nature (motion data blocks, task output, variable data, event texts) is `bytes`.
Arguments accept `str` (encoded the same way), `bytes` or, for paths, any path-like object.
"""

import asyncio
import atexit
import collections
import functools
import ctypes
import logging
import os
import queue
import struct
import threading
import weakref
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Tuple, Union

from . import _native
from . import constants as c
from ._native import KroError

# The first buffer a sized query is given. Most values fit at once; a longer one is fetched
# again at the length the library reports, from the reply it holds (no new exchange).
INITIAL_CAPACITY = 256

# What arguments take: texts as str or bytes, paths as any path-like object too.
Text = Union[str, bytes]
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_MAX_CAPACITY = 0xFFFFFFFF
_DOUBLE_TYPES = (0, 1, 4, 5)
_BYTE_TYPES = (2, 3)


def _bytes(value, encoding="utf-8", what="text"):
    """A text argument as the bytes the library receives. A NUL would silently cut the text
    short on the C side, so it is refused here."""
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, str):
        value = value.encode(encoding, "surrogateescape")
    elif isinstance(value, (bytearray, memoryview)):
        value = bytes(value)
    elif not isinstance(value, bytes):
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in value:
        raise ValueError(f"{what} holds a NUL byte, which the library would take as its end")
    return value


def _path(value):
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, str):
        value = os.fsencode(value)
    return _bytes(value, what="path")


def _sized(function, *arguments, capacity=None):
    """Calls the sized function with a buffer that grows until the value fits, and returns
    the value's bytes. Task messages may grow between two calls, so this loops rather than
    retrying once."""
    size = INITIAL_CAPACITY if capacity is None else capacity
    length = ctypes.c_uint32(0)
    while True:
        buffer = ctypes.create_string_buffer(size) if size else None
        try:
            function(*arguments, buffer, size, ctypes.byref(length))
        except KroError as error:
            if error.code != c.E_BUFFER_TOO_SMALL:
                raise
            if size >= _MAX_CAPACITY:
                raise
            # The reported length; should it not exceed the buffer (it cannot, by the
            # library's rules), double the buffer rather than ask again with the same one.
            size = length.value if length.value > size else min(_MAX_CAPACITY, max(1, 2 * size))
            continue
        return buffer.raw[: length.value] if buffer is not None else b""


class Event(collections.namedtuple("Event", "kind name text")):
    """What the controller reported of its own accord: `kind` one of the EVENT_* values,
    `name` and `text` bytes (see KRO_SetEventHandler)."""

    __slots__ = ()


class _EventHub:
    """A handle's event handler, fanned out to the streams that listen.

    The handler runs on the handle's listener thread, and the controller's next message
    waits for it: it only copies the event and puts it into each stream's queue. It is set
    on the handle when the handle is made, and lives as long as the handle."""

    def __init__(self):
        self._lock = threading.Lock()
        # Held while an event is handed out, so that a listener removed is called no more
        # once `remove` returns (re-entrant: a callback may remove itself).
        self._dispatching = threading.RLock()
        self._streams = []
        self.callback = _native.EventHandler(self._dispatch)

    def _dispatch(self, user, kind, name, text, length):
        try:
            event = Event(kind, name or b"", ctypes.string_at(text, length) if length else b"")
            with self._dispatching:
                with self._lock:
                    streams = list(self._streams)
                for stream in streams:
                    try:
                        stream._offer(event)
                    except Exception:  # one listener's failure is not the others'
                        logging.getLogger("kro").exception("an event listener failed")
        except BaseException:  # noqa: B036 - nothing may unwind into the listener thread
            pass

    def add(self, stream):
        with self._lock:
            self._streams.append(stream)

    def remove(self, stream):
        with self._dispatching, self._lock:
            if stream in self._streams:
                self._streams.remove(stream)


class _DiagnosticsToLogging:
    """A handle's diagnostic handler: each line to the "kro" logger at DEBUG."""

    def __init__(self):
        self.callback = _native.DiagnosticHandler(self._dispatch)

    @staticmethod
    def _dispatch(user, line, length):
        try:
            logger = logging.getLogger("kro")
            if logger.isEnabledFor(logging.DEBUG):
                logger.debug("%s", (ctypes.string_at(line, length) if length else b"").decode("utf-8", "replace"))
        except BaseException:  # noqa: B036 - nothing may unwind into the library
            pass


class EventStream:
    """The controller's events from the moment the stream is made, in arrival order.

    Iterate over it, or call `get()`. `timeout` (seconds, None for ever) bounds each wait
    for the next event: a longer wait raises TimeoutError. Close it (or use it in a `with`)
    when done; a stream that is not read keeps every event in memory."""

    _END = object()

    def __init__(self, hub: _EventHub, timeout: Optional[float] = None,
                 accept: Optional[Callable[[Event], bool]] = None) -> None:
        self.timeout = timeout
        self._accept = accept
        self._queue: "queue.Queue[Any]" = queue.Queue()
        self._closed = False
        self._hub = hub
        hub.add(self)

    def _offer(self, event):
        if self._accept is None or self._accept(event):
            self._queue.put(event)

    def get(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event; TimeoutError when none comes within `timeout` (default: the
        stream's), None once the stream is closed."""
        wait = self.timeout if timeout is None else timeout
        if self._closed and self._queue.empty():
            return None
        try:
            event = self._queue.get(timeout=wait)
        except queue.Empty:
            raise TimeoutError(f"no event within {wait} s") from None
        return None if event is EventStream._END else event

    def __iter__(self):
        while True:
            event = self.get()
            if event is None:
                return
            yield event

    def close(self) -> None:
        """Stops listening; an iteration ends once the events already queued are read."""
        if not self._closed:
            self._closed = True
            self._hub.remove(self)
            self._queue.put(EventStream._END)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TaskOutput:
    """The output of one task as it arrives: iterating gives `bytes` chunks, and ends once
    the task has ended (state 3), failed (4) or been stopped (0 after it ran).

    Make it before starting the task (`Controller.follow`), so that nothing is missed. After
    the iteration `state` holds the last state reported and `error` the controller's last
    error (code, text) reported meanwhile, or None."""

    def __init__(self, hub: _EventHub, program: Union[str, bytes], timeout: Optional[float] = None,
                 encoding: str = "utf-8") -> None:
        self.program = _bytes(program, encoding, "program")
        self.state: Optional[int] = None
        self.error: Optional[Tuple[str, bytes]] = None
        self._ran = False
        self._finished = False
        self._stream = EventStream(hub, timeout, self._wanted)

    def _wanted(self, event):
        if event.kind == c.EVENT_LAST_ERROR:
            return True
        return event.kind in (c.EVENT_TASK_MESSAGE, c.EVENT_TASK_STATE) and event.name == self.program

    @property
    def finished(self) -> bool:
        """True once the task has ended, failed or been stopped."""
        return self._finished

    @property
    def failed(self) -> bool:
        """True when the task ended in TASK_FAILED."""
        return self.state == c.TASK_FAILED

    def _step(self, event: Event) -> Optional[bytes]:
        """Takes one event in: the output it carries, or None for a state or an error."""
        if event.kind == c.EVENT_TASK_MESSAGE:
            return event.text
        if event.kind == c.EVENT_LAST_ERROR:
            self.error = (event.name.decode("ascii", "replace"), event.text)
            return None
        try:
            self.state = int(event.text)
        except ValueError:
            return None
        if self.state in (c.TASK_RUNNING, c.TASK_PAUSED):
            self._ran = True
        elif self.state in (c.TASK_ENDED, c.TASK_FAILED) or self._ran:
            self._finished = True
        return None

    def __iter__(self) -> Iterator[bytes]:
        while not self._finished:
            event = self._stream.get()
            if event is None:
                return
            chunk = self._step(event)
            if chunk is not None:
                yield chunk
        self.close()

    def read(self) -> bytes:
        """All of the task's output, once it has finished."""
        return b"".join(self)

    def close(self) -> None:
        """Stops listening for the task's output."""
        self._stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _Bound:
    """The handle's twins under the names of the process link's functions: `KRO_RtRun(name)`
    calls `KRO_LinkRtRun(handle, name)`."""

    def __init__(self, controller: "Controller") -> None:
        self._controller = controller

    def __getattr__(self, name: str) -> Callable[..., int]:
        function = _native.require("KRO_Link" + name[len("KRO_"):])
        return functools.partial(function, self._controller.handle_checked())


# Every live controller, destroyed at exit before the interpreter goes.
_live: "weakref.WeakSet[Controller]" = weakref.WeakSet()
# The callbacks of handles whose destroy was refused (a destroy from inside the handle's own
# handler): the library may still call them, so they are never freed.
_kept: List[Any] = []


def _ms(seconds: Optional[float]) -> int:
    if seconds is None:
        return 0
    if seconds < 0:
        raise ValueError("a timeout cannot be negative")
    return max(1, int(round(seconds * 1000)))


class Subscription:
    """A callback called with each Event of a controller, on the handle's listener thread,
    from the moment it is made until it is closed (it may be used in a `with` block). The
    controller's next message waits for the callback: it must return quickly. An exception
    it raises is logged to the "kro" logger and does not reach the library."""

    def __init__(self, hub: _EventHub, callback: Callable[[Event], None]) -> None:
        self._hub = hub
        self._callback = callback
        hub.add(self)

    def _offer(self, event: Event) -> None:
        self._callback(event)

    def close(self) -> None:
        """Removes the callback; once this returns it is not running and is called no more."""
        self._hub.remove(self)

    def __enter__(self) -> "Subscription":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


class AsyncEventStream:
    """EventStream for asyncio: made inside a running event loop, fed from the listener
    thread through that loop. `await get()`, or `async for`; `async with` closes it."""

    def __init__(self, hub: _EventHub, timeout: Optional[float] = None,
                 accept: Optional[Callable[[Event], bool]] = None) -> None:
        self.timeout = timeout
        self._accept = accept
        self._loop = asyncio.get_running_loop()
        self._queue: "asyncio.Queue[Optional[Event]]" = asyncio.Queue()
        self._closed = False
        self._hub = hub
        hub.add(self)

    def _offer(self, event: Event) -> None:
        if self._accept is None or self._accept(event):
            try:
                self._loop.call_soon_threadsafe(self._queue.put_nowait, event)
            except RuntimeError:  # the loop has been closed: nobody is listening
                pass

    async def get(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event; TimeoutError when none comes within `timeout` (default: the
        stream's), None once the stream is closed."""
        wait = self.timeout if timeout is None else timeout
        if self._closed and self._queue.empty():
            return None
        try:
            return await asyncio.wait_for(self._queue.get(), wait)
        except asyncio.TimeoutError:
            raise TimeoutError(f"no event within {wait} s") from None

    def __aiter__(self) -> "AsyncEventStream":
        return self

    async def __anext__(self) -> Event:
        event = await self.get()
        if event is None:
            raise StopAsyncIteration
        return event

    def close(self) -> None:
        """Stops listening; a waiting `get` returns None."""
        if not self._closed:
            self._closed = True
            self._hub.remove(self)
            self._queue.put_nowait(None)

    async def __aenter__(self) -> "AsyncEventStream":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self.close()


class AsyncTaskOutput(TaskOutput):
    """TaskOutput for asyncio: `async for chunk in task` gives the output as it arrives."""

    def __init__(self, hub: _EventHub, program: Union[str, bytes], timeout: Optional[float] = None,
                 encoding: str = "utf-8") -> None:
        self.program = _bytes(program, encoding, "program")
        self.state = None
        self.error = None
        self._ran = False
        self._finished = False
        self._stream = AsyncEventStream(hub, timeout, self._wanted)  # type: ignore[assignment]

    def __iter__(self) -> Iterator[bytes]:
        raise TypeError("an AsyncTaskOutput is read with `async for`")

    async def __aiter__(self) -> Any:
        while not self._finished:
            event = await self._stream.get()
            if event is None:
                return
            chunk = self._step(event)
            if chunk is not None:
                yield chunk
        self.close()

    async def aread(self) -> bytes:
        """All of the task's output, once it has finished."""
        return b"".join([chunk async for chunk in self])

    async def __aenter__(self) -> "AsyncTaskOutput":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self.close()


class Controller:
    """A controller on a link handle of its own, with one method per operation.

    Several controllers may be open at once, and each may be used from several threads.
    Every method raises a KroError subclass when the library returns a failure code, with the
    reason already in it; the few codes that are answers (no task messages, a link that does
    not answer a probe) become values. Close it (or use it in a `with` block) when done:
    closing disconnects and frees the handle.

    `connect_timeout`, `probe_timeout` and `send_lock_wait` are in seconds (None: the
    library's defaults, 10 s, 10 s and 1 s)."""

    def __init__(self, encoding: str = "utf-8", *, connect_timeout: Optional[float] = None,
                 probe_timeout: Optional[float] = None, send_lock_wait: Optional[float] = None) -> None:
        self.encoding = encoding
        library = _native.library()
        options = _native.LinkOptions()
        options.size = ctypes.sizeof(options)
        library.KRO_LinkDefaultOptions(ctypes.byref(options))
        options.connectTimeoutMs = _ms(connect_timeout)
        options.probeTimeoutMs = _ms(probe_timeout)
        options.sendLockWaitMs = _ms(send_lock_wait)
        options.diagnostics = c.DIAGNOSTICS_HANDLER_ONLY
        handle = ctypes.c_void_p()
        library.KRO_LinkCreate(ctypes.byref(options), ctypes.byref(handle))
        self._handle: Optional[int] = handle.value
        self._close_lock = threading.Lock()
        # The callbacks live as long as the handle: the library calls them until it is gone.
        self._hub = _EventHub()
        self._diagnostics = _DiagnosticsToLogging()
        try:
            library.KRO_LinkSetEventHandler(self._handle, self._hub.callback, None)
            library.KRO_LinkSetDiagnosticHandler(self._handle, self._diagnostics.callback, None)
        except BaseException:
            self.close()
            raise
        self._native = _Bound(self)
        _live.add(self)

    @property
    def handle(self) -> Optional[int]:
        """The KRO_Link pointer, for the C functions of `kro.native()`; None once closed."""
        return self._handle

    def handle_checked(self) -> int:
        """The handle; LinkError E_LINK_CLOSING once the controller is closed."""
        handle = self._handle
        if handle is None:
            raise _native.LinkError(c.E_LINK_CLOSING, None, "the controller has been closed")
        return handle

    def _sized(self, name: str, *arguments: Any) -> bytes:
        return _sized(_native.require("KRO_Link" + name[len("KRO_"):]), self.handle_checked(), *arguments)

    def _b(self, value, what="text"):
        return _bytes(value, self.encoding, what)

    def _s(self, raw):
        return raw.decode(self.encoding, "surrogateescape")

    # ---- The link ------------------------------------------------------------------------

    def connect(self, host: str, port: Union[int, str], option: int = 0) -> "Controller":
        """Opens the link (blocks up to the connect timeout for each channel that does not
        answer); a refused port fails at once with ConnectionRefused."""
        self._native.KRO_SockConnect(self._b(host, "host"), self._b(str(port), "port"), option)
        return self

    def disconnect(self) -> None:
        """Closes the link; the handle stays, and `connect` may open it again."""
        self._native.KRO_SockDisconnect()

    def close(self) -> None:
        """Disconnects and frees the handle. Closing twice does nothing."""
        with self._close_lock:
            handle, self._handle = self._handle, None
        if handle is None:
            return
        _live.discard(self)
        library = _native.library()
        try:
            library.KRO_LinkDestroy(handle)
        except KroError:
            # Refused from inside the handle's own handler: the handle stays, and so must
            # the callbacks the library may still call.
            _kept.append((self._hub, self._diagnostics))

    def __del__(self) -> None:
        try:
            self.close()
        except BaseException:  # noqa: B036 - nothing to report to at collection
            pass

    def is_alive(self) -> bool:
        """True when the controller answers the liveness probe (up to the probe timeout). A
        link that is down, or whose probe fails, reads False (and the link is closed then)."""
        if self._handle is None:
            return False
        return self._native.KRO_IsSockConnect() == c.OK

    @property
    def state(self) -> int:
        """The connection state: STATE_NOT_CONNECTED, STATE_CONNECTED or STATE_HOST."""
        # Item 3 is answered by the library, but refused in state 0 like every item.
        if self._handle is None:
            return c.STATE_NOT_CONNECTED
        try:
            return int(self.setting(c.ITEM_CONNECTION_STATE))
        except KroError as error:
            if error.code == c.E_NOT_CONNECTED:
                return c.STATE_NOT_CONNECTED
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- Settings and motion data --------------------------------------------------------

    def setting(self, item: int, sub_index: int = 0) -> str:
        """Setting `item` as text."""
        return self._s(self._sized("KRO_GetCtrInfoSized", item, sub_index))

    def setting_bytes(self, item: int, sub_index: int = 0) -> bytes:
        """Setting `item` as the bytes the controller sent."""
        return self._sized("KRO_GetCtrInfoSized", item, sub_index)

    def settings(self, items: Iterable[int], sub_index: int = 0) -> Dict[int, str]:
        """A dict of settings, item number to text."""
        return {item: self.setting(item, sub_index) for item in items}

    def set_setting(self, item: int, value: Any) -> None:
        """Writes setting `item`: bytes as they are, anything else as its text. The library
        ends the value at a NUL, so one is refused here."""
        data = self._b(value if isinstance(value, (bytes, bytearray, memoryview)) else str(value), "value")
        self._native.KRO_SetCtrInfo(item, data, len(data))

    def last_error(self) -> Tuple[str, str]:
        """The controller's last error as (code, text); reading the text empties it."""
        return self.setting(c.ITEM_LAST_ERROR_CODE), self.setting(c.ITEM_LAST_ERROR_TEXT)

    def motion_block(self, group: int, index: int) -> bytes:
        """Motion data block `index` of `group`, as bytes."""
        return self._sized("KRO_GetMotionInfoSized", group, index)

    def set_motion_block(self, group: int, index: int, data: bytes) -> None:
        """Writes motion data block `index` of `group`."""
        data = bytes(data)
        self._native.KRO_SetMotionInfo(group, index, data, len(data))

    # ---- Programs and the debugger -------------------------------------------------------

    def compile(self, program: Text) -> None:
        """Compiles `program` on the controller (a refusal is a ControllerError with its reason)."""
        self._native.KRO_RtCompile(self._b(program, "program"))

    def release_compile(self, program: Text) -> None:
        """Compiles `program` for release."""
        self._native.KRO_RtRlsCompile(self._b(program, "program"))

    def debug_compile(self, program: Text) -> None:
        """Compiles `program` for the debugger."""
        self._native.KRO_RtDbCompile(self._b(program, "program"))

    def run(self, program: Text) -> None:
        """Starts `program`'s task; `follow` it first to miss none of its output."""
        self._native.KRO_RtRun(self._b(program, "program"))

    def stop(self, program: Text) -> None:
        """Stops `program`'s task."""
        self._native.KRO_RtStop(self._b(program, "program"))

    def follow(self, program: Union[str, bytes], timeout: Optional[float] = None) -> TaskOutput:
        """A TaskOutput for `program`'s task, listening from now on: make it, then run."""
        return TaskOutput(self._hub, program, timeout, self.encoding)

    def events(self, timeout: Optional[float] = None) -> EventStream:
        """An EventStream of everything this controller reports from now on."""
        return EventStream(self._hub, timeout)

    def subscribe(self, callback: Callable[[Event], None]) -> Subscription:
        """Calls `callback(event)` on the listener thread for every event from now on, until
        the returned Subscription is closed."""
        return Subscription(self._hub, callback)

    def afollow(self, program: Union[str, bytes], timeout: Optional[float] = None) -> AsyncTaskOutput:
        """`follow` for asyncio, called inside the running loop: make it, then run."""
        return AsyncTaskOutput(self._hub, program, timeout, self.encoding)

    def aevents(self, timeout: Optional[float] = None) -> AsyncEventStream:
        """`events` for asyncio, called inside the running loop."""
        return AsyncEventStream(self._hub, timeout)

    def debug_init(self, program: Text) -> None:
        """Starts a debugging session of `program`."""
        self._native.KRO_RtDbInit(self._b(program, "program"))

    def debug_quit(self, program: Text) -> None:
        """Ends the debugging session of `program`."""
        self._native.KRO_RtDbQuit(self._b(program, "program"))

    def set_breakpoint(self, program: Text, line: int) -> None:
        """Sets a breakpoint at `line` of `program`."""
        self._native.KRO_RtDbBreakpoint(self._b(program, "program"), line & 0xFFFFFFFF)

    def clear_breakpoint(self, program: Text, line: int) -> None:
        """Clears the breakpoint at `line` of `program`."""
        self._native.KRO_RtDbClearpoint(self._b(program, "program"), line)

    def delete_breakpoints(self, program: Text) -> None:
        """Clears every breakpoint of `program`."""
        self._native.KRO_RtDbDeletepoints(self._b(program, "program"))

    def _debug(self, name, program):
        value = ctypes.c_uint32(0)
        getattr(self._native, name)(self._b(program, "program"), ctypes.byref(value))
        return value.value

    def debug_run(self, program: Text) -> int:
        """Runs to the next breakpoint; returns the controller's position value (the line)."""
        return self._debug("KRO_RtDbRun", program)

    def debug_continue(self, program: Text) -> int:
        """Continues to the next breakpoint; returns the position value."""
        return self._debug("KRO_RtDbContinue", program)

    def debug_step(self, program: Text) -> int:
        """Steps into the next line; returns the position value."""
        return self._debug("KRO_RtDbStep", program)

    def debug_next(self, program: Text) -> int:
        """Steps over the next line; returns the position value."""
        return self._debug("KRO_RtDbNext", program)

    def debug_pause(self, program: Text) -> int:
        """Pauses the debugged task; returns the position value."""
        return self._debug("KRO_RtDbPause", program)

    def local_vars(self, program: Text, scope: Text = "") -> str:
        """The controller's listing of the program's local variables, as it formats it."""
        return self._s(self._sized("KRO_RtGetDbgLocalVarsSized", self._b(program, "program"), self._b(scope, "scope")))

    def reset(self) -> None:
        """Resets the controller."""
        self._native.KRO_CtrlReset()

    def write_initial_values(self) -> None:
        """Makes the controller store its current values as the initial ones."""
        self._native.KRO_WriteInitialValue()

    def reset_motion(self) -> None:
        """Resets the controller's motion data."""
        self._native.KRO_ResetMotionInfo()

    def delete_decrypted_source(self, program: Text) -> None:
        """Deletes the decrypted source of `program` on the controller."""
        self._native.KRO_DelDecryptedSrc(self._b(program, "program"))

    # ---- Global variables, variables, axes, free commands --------------------------------

    def globals(self, var_type: int, start: int, count: int) -> Union[List[float], bytes]:
        """`count` global variables of `var_type` from `start`: a list of floats for the
        types 0, 1, 4 and 5, bytes for the types 2 and 3."""
        if var_type in _DOUBLE_TYPES:
            values = (ctypes.c_double * count)()
        elif var_type in _BYTE_TYPES:
            values = (ctypes.c_char * count)()
        else:
            raise ValueError(f"global variable type {var_type} holds no values this binding reads")
        length = ctypes.c_uint32(0)
        self._native.KRO_CtrlGetGlobalVarsSized(var_type, start, count, values, ctypes.sizeof(values), ctypes.byref(length))
        return list(values) if var_type in _DOUBLE_TYPES else bytes(values)

    def set_globals(self, var_type: int, start: int, values: Union[Iterable[float], bytes]) -> None:
        """Writes a run of global variables: numbers for the types 0, 1, 4 and 5, bytes or
        integers from -128 to 255 for the types 2 and 3."""
        values = list(values) if not isinstance(values, (bytes, bytearray)) else values
        if var_type in _DOUBLE_TYPES:
            array = (ctypes.c_double * len(values))(*values)
        elif var_type in _BYTE_TYPES:
            array = (ctypes.c_char * len(values)).from_buffer_copy(bytes(v & 0xFF for v in values))
        else:
            raise ValueError(f"global variable type {var_type} holds no values this binding writes")
        self._native.KRO_CtrlSetGlobalVars(var_type, start, len(values), array)

    def variables(self, references: Iterable[Text]) -> Tuple[List[int], bytes]:
        """Reads variables described by the controller's descriptors: each reference is the
        first 148 bytes of a descriptor in the controller's layout (shorter ones are padded
        with NULs). Returns (status codes, one per reference; the data block as bytes)."""
        width = c.DESCRIPTOR_STATUS_OFFSET
        blocks = []
        for reference in references:
            raw = self._b(reference, "reference") if isinstance(reference, str) else bytes(reference)
            if len(raw) > width:
                raise ValueError(f"a descriptor reference holds at most {width} bytes")
            blocks.append(raw.ljust(c.DESCRIPTOR_SIZE, b"\0"))
        descriptors = ctypes.create_string_buffer(b"".join(blocks), len(blocks) * c.DESCRIPTOR_SIZE)
        data = self._sized("KRO_GetVariablesSized", descriptors, len(blocks))
        raw = descriptors.raw
        statuses = [struct.unpack_from("<I", raw, i * c.DESCRIPTOR_SIZE + width)[0] for i in range(len(blocks))]
        return statuses, data

    def axes(self, numbers: Iterable[int]) -> List[Tuple[float, float]]:
        """Both position values of each axis in `numbers`, as a list of (first, second)."""
        numbers = list(numbers)
        count = len(numbers)
        axes = (ctypes.c_uint32 * count)(*numbers)
        first = (ctypes.c_double * count)()
        second = (ctypes.c_double * count)()
        self._native.KRO_GetAxesPosInfo(axes, first, second, count)
        return list(zip(first, second))

    def command(self, text: Text) -> str:
        """Sends a free command and returns the controller's answer text."""
        return self._s(self._sized("KRO_CommandSized", self._b(text, "command")))

    # ---- Lock ----------------------------------------------------------------------------

    def lock(self, password: Text) -> None:
        """Locks the controller with `password`."""
        self._native.KRO_CtrlLock(self._b(password, "password"))

    def unlock(self, password: Text) -> None:
        """Unlocks the controller; a wrong password is the controller's refusal."""
        self._native.KRO_CtrlUnlock(self._b(password, "password"))

    # ---- Programs, tasks and files -------------------------------------------------------

    def program_name(self, program_id: int) -> str:
        """The name of the program the controller numbers `program_id`."""
        return self._s(self._sized("KRO_GetPrgNameByIDSized", program_id))

    def program_names(self) -> List[str]:
        """Every program name the controller numbers, from number 0 up to the first refused."""
        names = []
        while True:
            try:
                names.append(self.program_name(len(names)))
            except KroError as error:
                if 0x90000000 <= error.code <= 0x90000132:  # the library's own: a real failure
                    raise
                return names

    def task_info(self, program: Text, kind: int) -> str:
        """Item `kind` of `program`'s task information, as text."""
        return self._s(self._sized("KRO_GetPrgInfoSized", self._b(program, "program"), kind))

    def task_messages(self, program: Text) -> bytes:
        """The task's output gathered since the last read (taken away by the read); b"" when
        there is none."""
        try:
            return self._sized("KRO_GetPrgInfoSized", self._b(program, "program"), c.PRGINFO_MESSAGES)
        except KroError as error:
            if error.code == c.E_NO_TASK_MESSAGES:
                return b""
            raise

    def task_state(self, program: Text) -> int:
        """The state of `program`'s task (TASK_* values)."""
        return int(self.task_info(program, c.PRGINFO_STATE))

    def file_info(self, name: Text, index: int) -> str:
        """Item `index` of the controller's information on file `name`."""
        return self._s(self._sized("KRO_GetFileInfoSized", self._b(name, "file name"), index))

    def file_digest(self, name: Text) -> str:
        """The controller's MD5 digest of file `name`."""
        return self.file_info(name, 0)

    def file_size(self, name: Text) -> int:
        """The size in bytes of the controller's file `name`."""
        return int(self.file_info(name, 1))

    def fetch_all_files(self, directory: PathArg) -> int:
        """Asks the controller to push its files into `directory`; returns the total byte
        count it announces (the files arrive afterwards: see ITEM_RECEIVED_BYTES)."""
        total = ctypes.c_uint64(0)
        self._native.KRO_GetKROFiles(_path(directory), ctypes.byref(total))
        return total.value

    def upload_file(self, directory: PathArg, name: Text, binary: bool = True) -> None:
        """Brings controller file `name` into `directory`. `binary` takes any content; False
        takes the inline form, for text without "|"."""
        function = self._native.KRO_AnyFileUpload if binary else self._native.KRO_FileUpload
        function(_path(directory), self._b(name, "file name"))

    def download_file(self, directory: PathArg, name: Text) -> None:
        """Sends `directory`/`name` to the controller."""
        self._native.KRO_FileDownload(_path(directory), self._b(name, "file name"))

    # ---- Projects and their programs -----------------------------------------------------

    def upload_project(self, directory: PathArg, name: Text) -> None:
        """Brings project `name` from the controller into `directory`."""
        self._native.KRO_PrjUpload(_path(directory), self._b(name, "project"))

    def download_project(self, directory: PathArg, name: Text) -> None:
        """Sends project `name` in `directory` to the controller."""
        self._native.KRO_PrjDownload(_path(directory), self._b(name, "project"))

    def new_project(self, directory: PathArg, name: Text) -> None:
        """Makes a new, empty project `name` in `directory` on the PC."""
        self._native.KRO_PrjNew(_path(directory), self._b(name, "project"))

    def new_program(self, project_directory: PathArg, name: Text) -> None:
        """Adds a new program `name` to the project in `project_directory`."""
        self._native.KRO_PrgNew(_path(project_directory), self._b(name, "program"))

    def copy_program(self, project_directory: PathArg, name: Text, new_name: Text) -> None:
        """Copies program `name` of the project as `new_name`."""
        self._native.KRO_PrgCopy(_path(project_directory), self._b(name, "program"), self._b(new_name, "program"))

    def rename_program(self, project_directory: PathArg, name: Text, new_name: Text) -> None:
        """Renames program `name` of the project to `new_name`."""
        self._native.KRO_PrgRename(_path(project_directory), self._b(name, "program"), self._b(new_name, "program"))

    def delete_program(self, project_directory: PathArg, name: Text) -> None:
        """Removes program `name` from the project."""
        self._native.KRO_PrgDelete(_path(project_directory), self._b(name, "program"))

    def set_program_type(self, project_directory: PathArg, name: Text, task_type: int) -> None:
        """Sets the task type of program `name` in the project."""
        self._native.KRO_SetPrgType(_path(project_directory), self._b(name, "program"), task_type)


def connect(host: str, port: Union[int, str], option: int = 0, encoding: str = "utf-8", *,
            connect_timeout: Optional[float] = None, probe_timeout: Optional[float] = None,
            send_lock_wait: Optional[float] = None) -> Controller:
    """Connects a new Controller on a handle of its own and returns it; use it in a `with`
    block to close it on the way out. The timeouts are in seconds (None: the library's
    defaults). A failed connect raises the error of its kind (ConnectionRefused,
    NoGreeting, ...) and frees the handle."""
    controller = Controller(encoding, connect_timeout=connect_timeout, probe_timeout=probe_timeout,
                            send_lock_wait=send_lock_wait)
    try:
        return controller.connect(host, port, option)
    except BaseException:
        controller.close()
        raise


# ---- Without a controller ----------------------------------------------------------------


def version() -> Tuple[int, int, int]:
    """The loaded library's version as (major, minor, patch)."""
    parts = [ctypes.c_uint32(0) for _ in range(3)]
    _native.library().KRO_GetVersion(*(ctypes.byref(p) for p in parts))
    return tuple(p.value for p in parts)


def result_text(code: int) -> str:
    """The library's short text for result code `code`."""
    return _native.result_text(code)


def encrypt_project(source_directory: PathArg, destination_directory: PathArg, key: Text,
                    programs: Optional[Iterable[Text]] = None) -> None:
    """Writes an encrypted copy of a project directory; `programs` selects the sources to
    encrypt by file name (None: all)."""
    if programs is None:
        array, count = None, 0
    else:
        names = [_bytes(p, what="program") for p in programs]
        array, count = (ctypes.c_char_p * max(len(names), 1))(*names), len(names)
    _native.library().KRO_PrjEncrypt(_path(source_directory), _path(destination_directory), array, count,
                                     _bytes(key, what="key"))


def encrypt_file(source_file: PathArg, destination_file: PathArg, key: Text) -> str:
    """Encrypts one source file; returns the digest of the plain source."""
    digest = ctypes.create_string_buffer(c.DIGEST_CAPACITY)
    _native.library().KRO_FileEnCrypt(_path(source_file), _path(destination_file), _bytes(key, what="key"), digest)
    return digest.value.decode("ascii", "replace")


class _Diagnostics:
    """The one diagnostic trampoline of the process. It is never freed: a line may be on its
    way through it on another thread while the handler is being replaced."""

    def __init__(self):
        self.target = None
        self.callback = _native.DiagnosticHandler(self._dispatch)

    def _dispatch(self, user, line, length):
        target = self.target
        if target is None:
            return
        try:
            target(ctypes.string_at(line, length) if length else b"")
        except BaseException:  # noqa: B036 - nothing may unwind into the library
            pass


_diagnostics = _Diagnostics()


def set_diagnostic_handler(handler: Optional[Callable[[bytes], None]]) -> None:
    """Routes the library's diagnostic lines to `handler(line: bytes)`, called on the thread
    that wrote the line (often the listener thread: return quickly, and do not call this
    function from it). None restores standard output."""
    _diagnostics.target = handler
    library = _native.library()
    if handler is None:
        library.KRO_SetDiagnosticHandler(_native.DiagnosticHandler(), None)
    else:
        library.KRO_SetDiagnosticHandler(_diagnostics.callback, None)


def log_diagnostics(logger: Optional[logging.Logger] = None, level: int = logging.DEBUG) -> None:
    """Routes the library's diagnostic lines to `logger` (default: the "kro" logger)."""
    logger = logger or logging.getLogger("kro")
    set_diagnostic_handler(lambda line: logger.log(level, "%s", line.decode("utf-8", "replace")))


def silence_diagnostics() -> None:
    """Drops the process link's diagnostic lines."""
    set_diagnostic_handler(lambda line: None)


def _at_exit():
    # The listener thread must not call into an interpreter that is going away.
    if _native._library is None:
        return
    for controller in list(_live):
        controller.close()
    if _diagnostics.target is not None:
        _diagnostics.target = None
        _native._library.KRO_SetDiagnosticHandler(_native.DiagnosticHandler(), None)


atexit.register(_at_exit)
