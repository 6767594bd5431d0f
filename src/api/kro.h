/*
 * kro.h - the public interface of the controller client library.
 *
 * A host application links libkro (kro.dll on Windows) and talks to one motion controller over
 * TCP/IP through these functions. Every function returns a 32-bit result code: KRO_OK (0) for
 * success, one of the library's KRO_E_* codes below, or a failure code that the controller
 * itself reported, passed through unchanged. KRO_GetResultText turns any code into a text.
 *
 * Conventions that hold for every function:
 *  - Texts are NUL-terminated 8-bit strings in the system code page, passed through unchanged.
 *    Command arguments travel as "|"-separated fields, unescaped. A name that a function sends
 *    to the controller (a program, task, file, directory or project name) must not hold "|":
 *    one that does is refused with KRO_E_INVALID_ARGUMENT among the argument checks, before
 *    anything is sent or changed. Texts that the host composes as command content go out as
 *    they are, "|" included: KRO_Command's free command, KRO_SetCtrInfo's value and
 *    KRO_SetMotionInfo's data (global variables' values are numbers).
 *  - Values written into caller buffers carry no terminating NUL. Lengths come back through
 *    separate uint32_t out-parameters. The functions that take no capacity write a value of
 *    whatever length the controller or a task decides: a value longer than the buffer overruns
 *    it. Each has a sized twin, named with the suffix "Sized", that takes the buffer's capacity
 *    and never writes past it (see "Sized twins" below); a careful host uses the twins.
 *  - A null pointer where a text or an output is needed gives KRO_E_INVALID_ARGUMENT.
 *  - Preconditions are checked in one order: the controller lock flag (KRO_E_LOCKED), the
 *    connection state (KRO_E_NOT_CONNECTED), the arguments and local files, then the exchange.
 *  - Functions may be called from several threads. Only one command exchange runs at a time;
 *    a caller that cannot start its exchange within 1000 ms gets KRO_E_SEND_LOCK_BUSY.
 *  - The library's link lives as long as the process: a host may end its process (exit) while
 *    calls are still running on other threads, and unloading the library (dlclose,
 *    FreeLibrary) leaves it loaded, with its link and listener as they were.
 *
 * The connection state is 0 (not connected), 1 (connected) or 2 (a state only the host sets,
 * through KRO_SetCtrInfo item 3). "Needs state 1" below means state 2 is refused like state 0;
 * "refuses state 0" means states 1 and 2 both work.
 *
 * What the protocol leaves to the controller, and the library does not guard against:
 *  - A command waits for its answer with no time limit. A controller that never answers holds
 *    the caller, and through the command channel every other caller, until the link drops or
 *    another thread calls KRO_SockDisconnect, which ends the wait with KRO_E_COMMUNICATION.
 *  - Answers are matched to commands by their name, oldest first. A controller that answers
 *    one command twice shifts every later answer of that name by one, until the next connect.
 */
#ifndef KRO_H
#define KRO_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KRO_BUILDING)
#    define KRO_EXPORT __declspec(dllexport)
#  else
#    define KRO_EXPORT __declspec(dllimport)
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define KRO_CALL __stdcall
#  else
#    define KRO_CALL
#  endif
#else
#  define KRO_EXPORT __attribute__((visibility("default")))
#  define KRO_CALL
#endif

#define KRO_API(type) KRO_EXPORT type KRO_CALL

/* The library's version (semantic versioning: a new minor version only adds, a new major
 * version may break). KRO_VERSION compares as one number: 10000 * major + 100 * minor + patch.
 * KRO_GetVersion reports the version of the library actually loaded, which may be newer than
 * the header a host was built with. */
#define KRO_VERSION_MAJOR 0
#define KRO_VERSION_MINOR 2
#define KRO_VERSION_PATCH 0
#define KRO_VERSION_STRING "0.2.0"
#define KRO_VERSION (KRO_VERSION_MAJOR * 10000 + KRO_VERSION_MINOR * 100 + KRO_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sized twins ------------------------------------------------------------------------- */
/* Each function below that writes a value of a length the controller or a task decides has a
 * twin with the same name and the suffix "Sized", which takes `capacity`, the room in bytes of
 * the output buffer, right after that buffer. Both forms are one implementation: the form
 * without a capacity is the twin with an unlimited one. The rules are the same for every twin:
 *  - The value is written only when it fits; the length out-parameter (never null) always
 *    receives the value's full length, also when it does not fit.
 *  - When it does not fit, the twin returns KRO_E_BUFFER_TOO_SMALL, writes nothing else and
 *    consumes nothing: task messages and the last error text stay to be read, and a reply of
 *    the controller is held for the calling thread, so that its next call, the same request
 *    with a larger buffer, returns the same value without asking the controller again (a free
 *    command is not sent twice). Only that very call is answered from the hold, and only when
 *    it is the same function with the same arguments: any other call of that thread
 *    (KRO_GetResultText and KRO_LinkGetDetail aside), even one refused before it reaches the
 *    controller, ends it; a disconnect or connect drops it too. A thread that ends leaves its
 *    hold to no other.
 *  - A null buffer with capacity 0 asks for the length alone: KRO_E_BUFFER_TOO_SMALL with the
 *    length, or the function's usual result when the value is empty (it fits). A null buffer
 *    with a non-zero capacity is KRO_E_INVALID_ARGUMENT.
 *  - Every other result is the same as the form without a capacity gives.
 * Values the library keeps itself (KRO_GetPrgInfoSized kinds 2 and 3, KRO_GetCtrInfoSized's
 * local items) are not held: they are read afresh, and task messages that arrived meanwhile
 * join those already there. So a host grows its buffer to the reported length and calls again
 * until the value fits:
 *     uint32_t n = 0;
 *     uint32_t r = KRO_GetPrgInfoSized(task, KRO_PRGINFO_MESSAGES, NULL, 0, &n);
 *     while (r == KRO_E_BUFFER_TOO_SMALL) {
 *       char *grown = realloc(buffer, n); if (!grown) break; buffer = grown;
 *       r = KRO_GetPrgInfoSized(task, KRO_PRGINFO_MESSAGES, buffer, n, &n);
 *     }
 * The task's output can also be streamed through the event handler, with no buffer at all. */

/* ---- Result codes ------------------------------------------------------------------------ */
/* The library's own codes lie between 0x90000000 and 0x90000132; any other non-zero value is
 * the controller's code. A controller code that equals one of these cannot be told apart. */

#define KRO_OK                         0x00000000u /* success */
#define KRO_E_PROJECT_FILE_NOT_FOUND   0x90000000u /* project file not found by a program-entry operation */
#define KRO_E_INVALID_ARGUMENT         0x90000001u /* invalid or null argument */
#define KRO_E_VALUE_COUNT              0x90000002u /* reply carries another number of values than asked for */
#define KRO_E_NOT_CONNECTED            0x90000003u /* the connection state does not allow the operation */
#define KRO_E_LOCKED                   0x90000004u /* the controller is locked */
#define KRO_E_INTERNAL                 0x90000005u /* unexpected internal failure (for example out of memory) */
#define KRO_E_UNSAFE_NAME              0x90000006u /* a name from the controller would leave the project directory */
#define KRO_E_CONTENT_HAS_SEPARATOR    0x90000007u /* a project file holds "|", which cannot travel inline */
#define KRO_E_BUFFER_TOO_SMALL         0x90000008u /* the value does not fit the buffer of a sized function */
#define KRO_E_STATUS_COUNT             0x9000000cu /* reply carries another number of status codes than descriptors */
#define KRO_E_MALFORMED_NUMBER         0x9000000du /* a number in the reply is malformed */
#define KRO_E_NAME_NOT_RESOLVED        0x90000011u /* a handle's connect: the host name or port could not be resolved */
#define KRO_E_CONNECTION_REFUSED       0x90000012u /* a handle's connect: nothing listens on the port */
#define KRO_E_HOST_UNREACHABLE         0x90000013u /* a handle's connect: no route, or no answer before the deadline */
#define KRO_E_NO_GREETING              0x90000014u /* a handle's connect: connected, but no greeting before the deadline */
#define KRO_E_CONNECT_SETTINGS_FAILED  0x90000015u /* a handle's connect: the connect settings could not be exchanged */
#define KRO_E_LINK_CLOSING             0x90000016u /* the link handle is being destroyed */
#define KRO_E_DIGEST_MISMATCH          0x90000065u /* a received file does not match its MD5 digest */
#define KRO_E_ALREADY_CONNECTED        0x90000069u /* the link is already up and alive */
#define KRO_E_COMMUNICATION            0x9000006au /* failed write or read, missing or malformed reply */
#define KRO_E_LINK_DOWN                0x90000096u /* the link could not be opened or does not answer */
#define KRO_E_DISCONNECT_FAILED        0x90000097u /* closing a channel failed */
#define KRO_E_SEND_LOCK_BUSY           0x90000098u /* another exchange held the command channel for 1000 ms */
#define KRO_E_FILE_UNREADABLE          0x900000c8u /* a local file exists but cannot be read */
#define KRO_E_FILE_MISSING             0x900000cbu /* a local file or directory does not exist */
#define KRO_E_LIBRARY_MISSING          0x900000cfu /* a custom library of the project is missing */
#define KRO_E_SOURCE_MISSING           0x900000d1u /* the source file to encrypt is missing */
#define KRO_E_PROJECT_MISSING          0x900000ddu /* project or program missing */
#define KRO_E_PROGRAM_EXISTS           0x900000deu /* the program already exists */
#define KRO_E_ENCRYPTION_FAILED        0x900000e0u /* the encryption library failed to encrypt */
#define KRO_E_SOURCE_DIGEST_FAILED     0x900000e1u /* the encryption library failed to digest a source */
#define KRO_E_LISTS_NOT_LOADED         0x900000fau /* the project lists could not be loaded */
#define KRO_E_PROJECT_CHECK_UNREADABLE 0x900000fbu /* the project file is unreadable for the download check */
#define KRO_E_PROJECT_UPDATE_FAILED    0x900000fcu /* the project file could not be updated */
#define KRO_E_ENTRY_NOT_ADDED          0x900000fdu /* a program entry could not be added */
#define KRO_E_ENTRY_NOT_REMOVED        0x900000feu /* a program entry could not be removed */
#define KRO_E_PROJECT_NOT_WRITTEN      0x900000ffu /* the new project file could not be written */
#define KRO_E_PROJECT_SOURCE_MISSING   0x9000012cu /* a program source or header is missing from the project */
#define KRO_E_NO_TASK_MESSAGES         0x90000132u /* no task message has gathered since the last read */

/* ---- Named values ------------------------------------------------------------------------ */
/* Items of KRO_GetCtrInfo and KRO_SetCtrInfo that the library itself reads, writes or answers. */
#define KRO_ITEM_CONNECTION_STATE   3  /* the connection state below; set by the host */
#define KRO_ITEM_LOCK_STATE         5  /* the controller's lock state, read at connect */
#define KRO_ITEM_LAST_ERROR_CODE    7  /* the controller's last error code, as text */
#define KRO_ITEM_LAST_ERROR_TEXT    8  /* its last error text, emptied by the read */
#define KRO_ITEM_CONNECT_OPTION    12  /* written at connect from KRO_SockConnect's option */
#define KRO_ITEM_DATA1_PORT        13  /* the port of the controller's own messages */
#define KRO_ITEM_DATA2_PORT        14  /* the port of the liveness probe */
#define KRO_ITEM_CONTROLLER_STATUS 32  /* the controller's last reported status */
#define KRO_ITEM_RECEIVED_BYTES    33  /* bytes of pushed files since KRO_GetKROFiles */

/* Connection states. */
#define KRO_STATE_NOT_CONNECTED 0
#define KRO_STATE_CONNECTED     1
#define KRO_STATE_HOST          2  /* the state only the host sets */

/* Kinds of KRO_GetPrgInfo that the library answers itself. */
#define KRO_PRGINFO_MESSAGES 2  /* the task's messages since the last read */
#define KRO_PRGINFO_STATE    3  /* the task's state */

/* Task states as the bundled simulator reports them (KRO_PRGINFO_STATE); a controller may
 * report others. */
#define KRO_TASK_STOPPED 0
#define KRO_TASK_RUNNING 1
#define KRO_TASK_PAUSED  2
#define KRO_TASK_ENDED   3
#define KRO_TASK_FAILED  4

/* ---- Events ------------------------------------------------------------------------------ */
/* What the controller reports of its own accord, as it arrives, without polling. The listener
 * thread calls the handler once for each such report, after the state that KRO_GetPrgInfo and
 * KRO_GetCtrInfo read has been updated (so polling still sees the same), with no lock of the
 * library held: the handler may call the query functions. It runs on the listener thread, so
 * it must return quickly: the controller's next message waits for it. KRO_SockConnect,
 * KRO_SockDisconnect and KRO_IsSockConnect called from a handler return KRO_E_INVALID_ARGUMENT
 * and change nothing.
 * `name` and `text` are NUL-terminated and valid only during the call; `length` is the byte
 * count of `text` (which may hold NULs):
 *   KRO_EVENT_TASK_MESSAGE       name: the task; text: the output that just arrived
 *   KRO_EVENT_TASK_STATE         name: the task; text: its new state
 *   KRO_EVENT_LAST_ERROR         name: the error code; text: the error text
 *   KRO_EVENT_CONTROLLER_STATUS  name: ""; text: the status
 *   KRO_EVENT_PUSHED_FILE        name: the file's name as sent; text: the path it was stored
 *                                as, or "" when it was dropped (its name would leave the
 *                                upload directory, or no KRO_GetKROFiles has named one yet)
 * One handler per link (here the process link's); a null handler removes it. Once
 * KRO_SetEventHandler returns, the handler it replaced is no longer running and will not be
 * called again (unless it is called from that handler itself). Returns KRO_OK. */
#define KRO_EVENT_TASK_MESSAGE      1
#define KRO_EVENT_TASK_STATE        2
#define KRO_EVENT_LAST_ERROR        3
#define KRO_EVENT_CONTROLLER_STATUS 4
#define KRO_EVENT_PUSHED_FILE       5
typedef void (KRO_CALL *KRO_EventHandler)(void *user, uint32_t kind, const char *name, const char *text,
                                          uint32_t length);
KRO_API(uint32_t) KRO_SetEventHandler(KRO_EventHandler handler, void *user);

/* ---- Diagnostics ------------------------------------------------------------------------- */
/* The library writes a few diagnostic lines (each message the controller sends of its own
 * accord, task output as it gathers, a pushed file dropped for want of an upload directory,
 * the digest and project-file failures) to standard output
 * by default, each line whole. A handler set here receives each line instead, without its line
 * end, on the thread that wrote it (the listener thread for the controller's messages): it
 * must return quickly and must not call KRO_SetDiagnosticHandler itself (nor take a lock that
 * the thread replacing it holds). KRO_SockConnect,
 * KRO_SockDisconnect and KRO_IsSockConnect called from the handler return
 * KRO_E_INVALID_ARGUMENT and change nothing. Lines may arrive on several threads at once. A
 * null handler restores standard output; a handler that does nothing silences the lines.
 * Once KRO_SetDiagnosticHandler returns, no call of the handler it replaced is still running,
 * so the host may free what that handler used. Returns KRO_OK.
 * After each task message the line "Read_Return_Info" is followed by the task's whole
 * gathered text, so a task that prints often and is seldom read (KRO_PRGINFO_MESSAGES) makes
 * this output grow with the square of its messages: read the messages often, or take the
 * lines with a handler. */
typedef void (KRO_CALL *KRO_DiagnosticHandler)(void *user, const char *line, uint32_t length);
KRO_API(uint32_t) KRO_SetDiagnosticHandler(KRO_DiagnosticHandler handler, void *user);

/* Writes a short English text for `code` into `buffer`, always NUL-terminated within
 * `capacity` (truncated when it does not fit), and the text's full length (without the NUL)
 * into `*length` when `length` is not null. Codes the library does not know read as the
 * controller's code in hexadecimal. `buffer` may be null when `capacity` is 0.
 * Returns KRO_OK, or KRO_E_INVALID_ARGUMENT for a null buffer with a non-zero capacity. */
KRO_API(uint32_t) KRO_GetResultText(uint32_t code, char *buffer, uint32_t capacity, uint32_t *length);

/* Writes the loaded library's version into each non-null argument. Returns KRO_OK. */
KRO_API(uint32_t) KRO_GetVersion(uint32_t *major, uint32_t *minor, uint32_t *patch);

/* ---- The link ---------------------------------------------------------------------------- */
/* KRO_SockConnect, KRO_SockDisconnect and KRO_IsSockConnect may be called from several threads:
 * they follow one another, each waiting for the one in progress to end, so a connect that
 * waited for another one finds the link up (KRO_E_ALREADY_CONNECTED). From inside the event
 * handler or the diagnostic handler they return KRO_E_INVALID_ARGUMENT. */

/* Opens the link: the command channel on host:port (a decimal port or a service name), then
 * both data channels on the ports the controller reports. `option` (clamped to 0..1) is
 * written to setting 12. The controller lock flag is taken from setting 5.
 * The command channel, its greeting and the four settings exchanged on it share one deadline,
 * 10 s from the start of the connect; the data channels then have 10 s of their own. So an
 * unreachable controller, or one that greets and then leaves a setting unanswered, costs 10 s
 * and fails with KRO_E_LINK_DOWN. A setting the controller refuses does not stop the connect;
 * a command channel that fails during the settings does, with KRO_E_LINK_DOWN.
 * Returns KRO_OK; KRO_E_ALREADY_CONNECTED when the link is up and answers; KRO_E_LINK_DOWN
 * when a channel cannot be opened or the settings are not answered in time (everything is
 * closed again); KRO_E_INVALID_ARGUMENT for a null host or port, or from a handler. */
KRO_API(uint32_t) KRO_SockConnect(const char *host, const char *port, int32_t option);

/* Closes the three channels, waits for the listener thread to end (a handler call in progress
 * is finished first) and sets the connection state to 0. Returns KRO_OK;
 * KRO_E_INVALID_ARGUMENT from the event or diagnostic handler. */
KRO_API(uint32_t) KRO_SockDisconnect(void);

/* Probes the controller on the second data channel (at most 10 s). Returns KRO_OK when it
 * answers; KRO_E_LINK_DOWN in state 0 (nothing sent) or when the probe fails, in which case
 * all channels are closed; KRO_E_INVALID_ARGUMENT when called from the event or diagnostic
 * handler. */
KRO_API(uint32_t) KRO_IsSockConnect(void);

/* ---- Controller and motion settings ------------------------------------------------------ */

/* Reads setting `item` into `value` and its byte count into `*valueLength` (set to 0 first).
 * Items answered by the library: 3 connection state, 7 last error code, 8 last error text
 * (emptied by the read), 32 controller status, 33 bytes received from pushed files. Every other
 * item is asked of the controller with `subIndex`. Refuses state 0. A value longer than `value`
 * overruns it: KRO_GetCtrInfoSized cannot (the last error text is emptied only by a read that
 * fits). */
KRO_API(uint32_t) KRO_GetCtrInfo(int32_t item, int32_t subIndex, char *value, uint32_t *valueLength);
KRO_API(uint32_t) KRO_GetCtrInfoSized(int32_t item, int32_t subIndex, char *value, uint32_t capacity,
                                      uint32_t *valueLength);

/* Writes setting `item` with the first `length` characters of `value`, ending early at a NUL
 * (null or empty gives an empty value). Item 3 sets the connection state to 0, 1 or 2 locally
 * (KRO_E_INVALID_ARGUMENT for anything else); every other item is sent to the controller.
 * Checks no state: a closed link shows as a failed send. */
KRO_API(uint32_t) KRO_SetCtrInfo(int32_t item, const char *value, uint32_t length);

/* Reads the motion data block (`group`, `index`) into `data`. No length is reported: the
 * caller knows the size of the block it asks for, and a longer block from the controller
 * overruns `data`. KRO_GetMotionInfoSized cannot, and reports the block's length in
 * `*dataLength`. Refuses state 0. */
KRO_API(uint32_t) KRO_GetMotionInfo(uint32_t group, int32_t index, char *data);
KRO_API(uint32_t) KRO_GetMotionInfoSized(uint32_t group, int32_t index, char *data, uint32_t capacity,
                                         uint32_t *dataLength);

/* Writes `length` raw bytes of `data` (any byte values) as motion data block (`group`,
 * `index`). Refuses state 0. */
KRO_API(uint32_t) KRO_SetMotionInfo(uint32_t group, uint32_t index, const char *data, int32_t length);

/* ---- Simple commands --------------------------------------------------------------------- */
/* Each sends one command and returns the controller's result code (its whole reply read as
 * hexadecimal: anything after the code, even a "|", makes it a failure). `name` is a program
 * name, sent whole whatever its length; a null `name`, or one holding "|", gives
 * KRO_E_INVALID_ARGUMENT.
 * Needs state 1, except KRO_RtRun, KRO_RtStop, KRO_CtrlReset and KRO_DelDecryptedSrc, which
 * refuse state 0 only. KRO_RtDbBreakpoint, KRO_RtDbClearpoint and KRO_RtDbDeletepoints are
 * refused while the controller is locked, whatever the state. */
KRO_API(uint32_t) KRO_RtCompile(const char *name);
KRO_API(uint32_t) KRO_RtRlsCompile(const char *name);
KRO_API(uint32_t) KRO_RtDbCompile(const char *name);
KRO_API(uint32_t) KRO_RtRun(const char *name);
KRO_API(uint32_t) KRO_RtStop(const char *name);
KRO_API(uint32_t) KRO_RtDbInit(const char *name);
KRO_API(uint32_t) KRO_RtDbQuit(const char *name);
/* `point` is sent in signed decimal: values of 2^31 and above go out as negative numbers. */
KRO_API(uint32_t) KRO_RtDbBreakpoint(const char *name, uint32_t point);
KRO_API(uint32_t) KRO_RtDbClearpoint(const char *name, int32_t point);
KRO_API(uint32_t) KRO_RtDbDeletepoints(const char *name);
/* Sends the reset and waits for no answer: KRO_OK once it is sent, the send's own code
 * (KRO_E_SEND_LOCK_BUSY, KRO_E_COMMUNICATION) when it cannot be. */
KRO_API(uint32_t) KRO_CtrlReset(void);
KRO_API(uint32_t) KRO_WriteInitialValue(void);
KRO_API(uint32_t) KRO_ResetMotionInfo(void);
KRO_API(uint32_t) KRO_DelDecryptedSrc(const char *name);

/* ---- Debugger stepping ------------------------------------------------------------------- */
/* Drive program `name` in debug mode; on KRO_OK `*debugValue` receives the controller's
 * position value (left unchanged when the controller sends none; untouched on any failure).
 * Need state 1; all but KRO_RtDbRun are refused while the controller is locked; then a null
 * argument, or a `name` or `scope` holding "|", gives KRO_E_INVALID_ARGUMENT. */
KRO_API(uint32_t) KRO_RtDbRun(const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_RtDbContinue(const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_RtDbStep(const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_RtDbNext(const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_RtDbPause(const char *name, uint32_t *debugValue);
/* The controller's listing of the local variables of `name` in `scope`, as it formats it,
 * into `vars` (no NUL; nothing written for an empty listing) with its byte count in
 * `*varsLength`. No capacity is passed: a listing longer than `vars` overruns it; the sized
 * twin cannot. Both outputs are untouched on any failure (the twin's length excepted, when
 * the buffer is too small). Needs state 1; refused while locked. */
KRO_API(uint32_t) KRO_RtGetDbgLocalVars(const char *name, const char *scope, char *vars, uint32_t *varsLength);
KRO_API(uint32_t) KRO_RtGetDbgLocalVarsSized(const char *name, const char *scope, char *vars, uint32_t capacity,
                                             uint32_t *varsLength);

/* ---- Global variables -------------------------------------------------------------------- */
/* A run of `count` global variables of type `varType` from number `start`. `values` is an
 * array of `count` doubles for types 0, 1, 4 and 5, of `count` bytes for types 2 and 3; other
 * types convert nothing, and `values` may then (or with `count` 0) be null; otherwise a null
 * `values` gives KRO_E_INVALID_ARGUMENT. Doubles travel with 17 significant digits, so they
 * read back exactly; bytes travel as signed 8-bit numbers. Numbers are always written and
 * read with "." as decimal point, whatever the process locale.
 * Reading refuses state 0, gives KRO_E_VALUE_COUNT when the reply holds another number of
 * values, and writes `values` only when it returns KRO_OK. Writing needs state 1 and is
 * refused while locked. */
KRO_API(uint32_t) KRO_CtrlGetGlobalVars(uint32_t varType, int32_t start, uint32_t count, void *values);
/* The twin of reading: `capacity` is the room of `values` in bytes and `*valuesLength`
 * receives the room the values take (8 bytes a double, 1 a byte, 0 for other types). The
 * caller's count fixes that room, so a buffer too small is refused before anything is sent;
 * a count whose room exceeds 2^32 - 1 bytes is KRO_E_INVALID_ARGUMENT. */
KRO_API(uint32_t) KRO_CtrlGetGlobalVarsSized(uint32_t varType, int32_t start, uint32_t count, void *values,
                                             uint32_t capacity, uint32_t *valuesLength);
KRO_API(uint32_t) KRO_CtrlSetGlobalVars(uint32_t varType, uint32_t start, uint32_t count, const void *values);

/* ---- Variables, axis positions and free commands ----------------------------------------- */
/* These test no connection state: on a closed link the send fails. A null pointer where one
 * is needed gives KRO_E_INVALID_ARGUMENT before anything else. Outputs are written only on
 * KRO_OK, except as KRO_GetAxesPosInfo says. */
/* `count` descriptors of 156 bytes each, sent as they are; the controller's status code for
 * each is written at byte offset 148 (uint32_t, little-endian), its data block into `data`
 * (no NUL) with its length in `*dataLength`. KRO_E_STATUS_COUNT when the reply holds another
 * number of status codes (no descriptor is changed then). `count` must be below 2^31;
 * `descriptors` may be null when it is 0. A data block longer than `data` overruns it; the
 * sized twin cannot, and when the block does not fit it changes no descriptor either. */
KRO_API(uint32_t) KRO_GetVariables(void *descriptors, uint32_t count, char *data, uint32_t *dataLength);
KRO_API(uint32_t) KRO_GetVariablesSized(void *descriptors, uint32_t count, char *data, uint32_t capacity,
                                        uint32_t *dataLength);
/* Two position values for each of the `count` axes in `axes`, into `firstValues[i]` and
 * `secondValues[i]`. Each value must be exactly one decimal number (or an inf/nan word): a
 * blank, a "," or anything else in it, or a number beyond the double range, stops the call
 * with KRO_E_MALFORMED_NUMBER at that value, and the values stored before it are kept. The
 * arrays may be null when `count` is 0. */
KRO_API(uint32_t) KRO_GetAxesPosInfo(const uint32_t *axes, double *firstValues, double *secondValues, uint32_t count);
/* Sends the free command `commandText` exactly as given, "|" included, and returns the
 * controller's answer text in `reply` (no NUL) with its length in `*replyLength`. The answer
 * ends at its first "|". An answer longer than `reply` overruns it; the sized twin cannot,
 * and holds an answer that does not fit, so the retry does not send the command again. */
KRO_API(uint32_t) KRO_Command(const char *commandText, char *reply, uint32_t *replyLength);
KRO_API(uint32_t) KRO_CommandSized(const char *commandText, char *reply, uint32_t capacity, uint32_t *replyLength);

/* ---- Controller lock --------------------------------------------------------------------- */
/* Lock or unlock the controller with `password`; only its MD5 digest is sent, and the
 * controller judges it. The digest is plain MD5, unsalted, as the controller expects it: on a
 * link that others can read, it is as good as the password itself. On KRO_OK the library's lock flag follows (locked after KRO_CtrlLock,
 * unlocked after KRO_CtrlUnlock); on any other code it stays. Refuse state 0; then a null
 * `password` gives KRO_E_INVALID_ARGUMENT. */
KRO_API(uint32_t) KRO_CtrlLock(const char *password);
KRO_API(uint32_t) KRO_CtrlUnlock(const char *password);

/* ---- Program, task and file queries ------------------------------------------------------ */
/* The three controller queries copy the second field of the controller's answer into the
 * caller's buffer and its length into the length argument (0 on any failure, the buffer then
 * untouched). They return the controller's code when it is not 0, and KRO_E_COMMUNICATION
 * when the answer is missing or has no value field. Names are sent as given, of any length;
 * one holding "|" is KRO_E_INVALID_ARGUMENT (KRO_GetPrgInfo's, for every kind).
 * An answer (or, for kind 2, the gathered messages) longer than the buffer overruns it; the
 * sized twins cannot. KRO_GetPrgInfoSized takes kind 2's messages away only when they fit. */
/* The name of program number `programId`. Refuses state 0. */
KRO_API(uint32_t) KRO_GetPrgNameByID(int32_t programId, char *nameBuffer, uint32_t *nameLength);
KRO_API(uint32_t) KRO_GetPrgNameByIDSized(int32_t programId, char *nameBuffer, uint32_t capacity,
                                          uint32_t *nameLength);
/* One kind of information about the task of `programName`. Kind 2: the task's messages
 * gathered since the last read, joined in arrival order and taken away by the read
 * (KRO_E_NO_TASK_MESSAGES when there are none); kind 3: the task's state ("0" until the
 * controller reports one). Kinds 2 and 3 are answered by the library and send nothing; other
 * kinds are asked of the controller. Refuses state 0, kinds 2 and 3 included. Until kind 2
 * is read, each task message writes the task's whole gathered text again as a diagnostic
 * line, so standard output grows with the square of the messages of a task seldom read: read
 * kind 2 often, or take the lines with KRO_SetDiagnosticHandler. */
KRO_API(uint32_t) KRO_GetPrgInfo(const char *programName, uint32_t infoKind, char *info, uint32_t *infoLength);
KRO_API(uint32_t) KRO_GetPrgInfoSized(const char *programName, uint32_t infoKind, char *info, uint32_t capacity,
                                      uint32_t *infoLength);
/* Item `infoIndex` of controller file `fileName`: 0 its MD5 digest text (32 characters),
 * 1 its size in decimal; others as the controller defines. Refuses state 0. */
KRO_API(uint32_t) KRO_GetFileInfo(const char *fileName, int32_t infoIndex, char *info, uint32_t *infoLength);
KRO_API(uint32_t) KRO_GetFileInfoSized(const char *fileName, int32_t infoIndex, char *info, uint32_t capacity,
                                       uint32_t *infoLength);
/* Asks the controller to push all its files into `directory` and returns the total byte count
 * it announces. First the count of item 33 of KRO_GetCtrInfo is set to 0 and `directory` is
 * created when missing (one level); then it becomes the directory for every file pushed from
 * now on, even when the exchange that follows fails. The files arrive afterwards; compare
 * item 33 with `*totalBytes` to follow them. A file whose name would leave `directory` is
 * dropped (but counted), and so on every platform is one that would leave it on Windows: a
 * drive ("C:x"), a leading "\" or "/", or a ".." between either separator ("a\..\b").
 * Until a first KRO_GetKROFiles has named a directory, a file the
 * controller pushes is dropped too (read, counted, reported by the event and a diagnostic
 * line): nothing is ever written to the current directory, the application's own, where a
 * planted file could be loaded by it. `*totalBytes` is left unchanged when the controller
 * announces no total, or one that is not a number (KRO_E_MALFORMED_NUMBER; the files still
 * come).
 * KRO_E_FILE_MISSING, with nothing sent, when `directory` cannot be created or is a file.
 * KRO_E_INVALID_ARGUMENT, with nothing changed, when it holds "|". Refuses state 0. */
KRO_API(uint32_t) KRO_GetKROFiles(const char *directory, uint64_t *totalBytes);

/* ---- Single files ------------------------------------------------------------------------ */
/* Upload brings a controller file to `localDirectory`/`fileName` (the directory must exist),
 * download sends `localDirectory`/`fileName` to the controller; both checked by MD5 digest.
 * An upload replaces an existing file whole, and only with a file that matches its digest:
 * when the received bytes do not match, or cannot be written, the result is
 * KRO_E_DIGEST_MISMATCH and the old file stays as it was (no file is left where there was
 * none). `fileName` goes to the controller and must not hold "|"
 * (KRO_E_INVALID_ARGUMENT); the directory stays on the PC and may. */
/* Any content, binary included, received as raw bytes after the controller has reported the
 * file's digest and size. KRO_E_COMMUNICATION, with nothing fetched, when those are malformed
 * (a digest longer than 40 characters, a size that is not a decimal number of at most 15
 * characters); also when the bytes stop coming (the link is then down). Refuses state 0; not
 * refused while locked. The received bytes are digested as they arrive, so a file of 2 GB up
 * to 4 GB (the largest size the controller can announce) is fetched and checked like any
 * other, although the library cannot digest, and so cannot send, a file of 2 GB or more. */
KRO_API(uint32_t) KRO_AnyFileUpload(const char *localDirectory, const char *fileName);
/* Text content without "|", which travels inline in the controller's answer. Needs state 1;
 * refused while locked. */
KRO_API(uint32_t) KRO_FileUpload(const char *localDirectory, const char *fileName);
/* Returns the controller's verdict. KRO_E_FILE_MISSING when the local file is missing,
 * KRO_E_FILE_UNREADABLE when it cannot be read or is 2 GB or larger; nothing is sent then.
 * Refuses state 0; refused while locked. */
KRO_API(uint32_t) KRO_FileDownload(const char *localDirectory, const char *fileName);

/* ---- Projects ---------------------------------------------------------------------------- */
/* A project lives in the project directory `directory`//`projectName` (the two joined by "//",
 * which the file system takes as one separator) and is described by its project file,
 * `projectName`.kroprj inside it: an XML document that lists the programs (`Name`, and
 * `EncyptionCRC` once encrypted: a program without it, as program management adds them, is a
 * plain program), custom libraries and custom headers. Upload brings the
 * controller's project to the PC, download sends the PC's project to the controller; every
 * file is checked by its MD5 digest. Both refill the process's program, library and header
 * lists from the project file. Every project file the library writes replaces the old one
 * whole (a temporary file beside it, renamed over it), so a failed write never leaves a file
 * cut short. A project file nested deeper than 256 elements is refused unread, as unreadable.
 * Upload, download and program management must not run at the same time on several threads.
 * Download and creation send the project file under the project's name, so a `projectName`
 * holding "|" is KRO_E_INVALID_ARGUMENT for them, with nothing made or sent. */

/* Fetches the controller's project: "LoadProject" brings the project file (stored as
 * `projectName`.kroprj whatever name the controller gives it) and the project's text files
 * inline, each stored and checked against its digest; then every encrypted program source
 * (.enc) and every custom library is fetched as KRO_AnyFileUpload does, and every library
 * entry is rewritten to its bare file name (the text after the last "/" or "\"), fetched or
 * not, so that no path the controller names is ever sent back from this PC. Needs an
 * existing `directory`; the project directory is created (one level) when missing. Refused
 * while locked; refuses state 0.
 * KRO_E_FILE_MISSING when `directory` does not exist or the project directory cannot be made;
 * the controller's code when it refuses; KRO_E_COMMUNICATION when no reply comes or its fields
 * after the code do not form complete name|content|digest triples (nothing is written then);
 * KRO_E_UNSAFE_NAME, before anything is written, when a file name of the reply, a program
 * name, a library name or a header name of the project file it carries is empty, absolute,
 * holds a ".." component or a NUL; KRO_E_DIGEST_MISMATCH when a file does not match its
 * digest (it is not stored, an old file of its name stays, and the files stored before it
 * stay); the result of a failed fetch of an encrypted
 * source (a failed library fetch is not reported); KRO_E_LISTS_NOT_LOADED when
 * the project file cannot be read, parsed or rewritten, or lacks `Programs` or an attribute. */
KRO_API(uint32_t) KRO_PrjUpload(const char *directory, const char *projectName);

/* Sends the PC's project: checks that every file the project file names is present, reloads
 * the lists, announces the download with "BackUpProject", sends custom libraries and encrypted
 * sources one file at a time, then the project file and its text files (the fixed
 * configuration files, headers and their companions, program sources and their companions)
 * inline in one "DownProject" command; empties the task table after success. Refused while
 * locked; refuses state 0. A library entry with a path is sent from that path, or failing
 * that from the project directory; one that is a bare file name only from the project
 * directory, never from the current directory. KRO_E_PROJECT_MISSING when the project file
 * does not exist; KRO_E_PROJECT_SOURCE_MISSING when a program source or header is missing;
 * KRO_E_LIBRARY_MISSING when a custom library is missing; KRO_E_PROJECT_CHECK_UNREADABLE or
 * KRO_E_LISTS_NOT_LOADED when the project file cannot be read or lacks what is read from it;
 * KRO_E_CONTENT_HAS_SEPARATOR, KRO_E_FILE_MISSING or KRO_E_FILE_UNREADABLE, before anything is
 * sent, when a file to send inline holds "|", has vanished or cannot be read; the controller's
 * code when it refuses "BackUpProject" (nothing more is sent), a single file or the project. */
KRO_API(uint32_t) KRO_PrjDownload(const char *directory, const char *projectName);

/* Creates an empty project: the project directory (with every missing level above it; a
 * `projectName` with separators gives nested directories, the project file is named after the
 * last one) and a project file that lists no programs, replacing an existing one. When
 * connected (state 1) the new project file is sent with "DownProject" and the controller's
 * code is returned; in state 0 the project is created on the PC only. Refused while locked;
 * refuses state 2. KRO_E_FILE_MISSING when `directory` does not exist or the project
 * directory cannot be made; KRO_E_PROJECT_NOT_WRITTEN when the project file cannot be replaced
 * or written. */
KRO_API(uint32_t) KRO_PrjNew(const char *directory, const char *projectName);

/* ---- Programs of a project --------------------------------------------------------------- */
/* Each changes the program files in the project directory `projectDirectory` (given without a
 * trailing separator) and its project file, NAME.kroprj after the directory's last component,
 * and keeps the process's program list in step; when connected (state 1) it then sends the
 * changed files with KRO_FileDownload, so the controller's copy of the project follows. In
 * state 0 the PC alone changes; state 2 is refused (KRO_E_NOT_CONNECTED) and so is a locked
 * controller (KRO_E_LOCKED), with nothing changed. Program names are source file names with
 * their extension ("Main.bas"), used unchanged; a program's companion is its name with the
 * last four characters replaced by ".xml" ("Main.xml"). The program list is the one the last
 * project upload or download loaded: with none loaded, no name is known to it.
 * On the project file: KRO_E_PROJECT_FILE_NOT_FOUND when it does not exist; otherwise the
 * operation's code when it cannot be read, changed or written (KRO_E_ENTRY_NOT_ADDED,
 * KRO_E_ENTRY_NOT_REMOVED, KRO_E_PROJECT_UPDATE_FAILED). Every rewrite replaces the file whole,
 * so a failed write leaves the old file intact. A file that cannot be created, copied, moved or
 * replaced on the PC is KRO_E_FILE_UNREADABLE, with the project file unchanged. When the PC
 * side has changed and a send fails, nothing is undone.
 * The names of the files that would be sent must not hold "|": the directory's last
 * component (which names the project file) and the new program name of KRO_PrgNew, KRO_PrgCopy
 * and KRO_PrgRename; such a name is KRO_E_INVALID_ARGUMENT in every state, with nothing
 * changed. The program copied, renamed away, deleted or retyped may have any name. */

/* Adds an empty program: refused with KRO_E_PROGRAM_EXISTS when the program list holds the
 * name; an existing file of that name is replaced by an empty one; the entry (TaskType "0")
 * is appended even when the project file lists the name already. Makes the user's default
 * locale the process's C locale and leaves it so (numbers on the wire stay classic). Sends
 * the program file (its result is not used), then the project file, whose result is returned. */
KRO_API(uint32_t) KRO_PrgNew(const char *projectDirectory, const char *programName);

/* Copies program `programName` as `newName`, with an entry of its own (TaskType "0", never
 * encrypted): KRO_E_PROJECT_MISSING when the program has no file, KRO_E_PROGRAM_EXISTS when the
 * list holds the new name or the new name is the program's own file; an existing file of the
 * new name is replaced. Sends the new program
 * file, then the project file; the first failed send is returned. */
KRO_API(uint32_t) KRO_PrgCopy(const char *projectDirectory, const char *programName, const char *newName);

/* Renames a program and its companion: KRO_E_PROJECT_MISSING when the old file does not exist,
 * KRO_E_PROGRAM_EXISTS when a file of the new name does; the entry keeps its attributes and
 * moves to the end of the list of programs. Sends the new program file and the new companion
 * (their results are not used), then the project file, whose result is returned. */
KRO_API(uint32_t) KRO_PrgRename(const char *projectDirectory, const char *oldName, const char *newName);

/* Removes a program from the project: KRO_E_PROJECT_MISSING when the program list does not
 * hold the name. Its source and companion files stay on the disk: only the project file and
 * the list change. Sends the project file and returns its result. */
KRO_API(uint32_t) KRO_PrgDelete(const char *projectDirectory, const char *programName);

/* Sets a program's task type, stored in decimal: KRO_E_PROJECT_MISSING when the program file
 * does not exist; a program without an entry leaves the project file's content as it was.
 * Sends the project file and returns its result. */
KRO_API(uint32_t) KRO_SetPrgType(const char *projectDirectory, const char *programName, int32_t taskType);

/* ---- Encryption -------------------------------------------------------------------------- */
/* Program sources in encrypted form, through the encryption library QelEncryption (its
 * Encrypt_File and CalculateCRC, nothing else of it). Both work on the PC alone: no connection
 * is needed and no state of the process changes. A digest is 8 upper-case hexadecimal digits
 * with the library shipped here; another build of QelEncryption may write up to 111
 * characters. */

/* Writes an encrypted copy of the project directory `sourceDirectory` into
 * `destinationDirectory` (created, one level, when missing): each selected program source
 * ("*.bas", the extension matched exactly) becomes "*.enc", encrypted with `key`; every other
 * file of the directory is copied (subdirectories are skipped), replacing what is there; the
 * project file takes the destination's name (its last component + ".kroprj"), each program
 * entry records the digest of its plain source as EncyptionCRC ("0" for an unselected source,
 * empty for an entry without a source) and the project is marked Encryption="1". A source
 * that is not selected is copied as it is, in plain text: select every source that must not
 * leave the PC readable.
 * `programs`/`programCount`: a null array selects every program source; otherwise the sources
 * whose file names are among the first `programCount` entries (none for a count of 0 or less).
 * KRO_E_INVALID_ARGUMENT for a null argument, a key shorter than 4 or longer than 256 bytes, or
 * a destination that is the source itself (nothing is written); KRO_E_PROJECT_MISSING when the
 * source does not exist; KRO_E_FILE_MISSING when the destination cannot be made or is a file
 * (which stays as it is);
 * KRO_E_ENCRYPTION_FAILED, KRO_E_SOURCE_DIGEST_FAILED, KRO_E_PROJECT_UPDATE_FAILED (the project
 * file cannot be read, updated or written) and KRO_E_FILE_UNREADABLE (the source cannot be
 * listed, or a file cannot be copied or renamed): the destination directory is then removed if
 * it is empty; files written before the failure stay. */
KRO_API(uint32_t) KRO_PrjEncrypt(const char *sourceDirectory, const char *destinationDirectory,
                                 const char *const *programs, int32_t programCount, const char *key);

/* Encrypts `sourceFile` as `destinationFile` (missing directories are made) and writes the
 * digest of the plain source, with its NUL, into `digest`, which must hold 112 bytes.
 * KRO_E_INVALID_ARGUMENT for a null argument, a key shorter than 4 bytes, or a destination
 * that is the source itself; KRO_E_SOURCE_MISSING when the source does not exist;
 * KRO_E_FILE_MISSING when the destination's directory cannot be made; KRO_E_ENCRYPTION_FAILED;
 * KRO_E_SOURCE_DIGEST_FAILED (the encrypted file stays). */
KRO_API(uint32_t) KRO_FileEnCrypt(const char *sourceFile, const char *destinationFile, const char *key, char *digest);

/* ---- Link handles: several controllers in one process --------------------------------------- */
/* Every function above works on the process's own link: one controller at a time, with the
 * behaviour described beside it. A host that drives several controllers creates a link handle
 * for each: a KRO_Link carries everything the process link has (connection state, lock flag,
 * send lock, replies, task table, last error, controller status, received bytes, the program,
 * library and header lists, the event and diagnostic handlers) and its own options. Links do
 * not share state; what they share is the process itself (its C locale, which some functions
 * set, and standard output, which takes whole lines from every link). The process link is no
 * handle and is never destroyed.
 *
 * The twin rule: the twin of KRO_X is KRO_LinkX, with `KRO_Link *link` as its first argument
 * and then the same arguments and results as KRO_X, which is the twin on the process link (one
 * implementation). KRO_GetVersion, KRO_GetResultText, KRO_PrjEncrypt and KRO_FileEnCrypt work
 * on no link and have no twin. A null `link` gives KRO_E_INVALID_ARGUMENT. On a handle, three
 * things differ from the process link, as its options set them:
 *  - the deadlines and the send-lock wait are the handle's (the texts above say 10 s and
 *    1000 ms: the defaults);
 *  - diagnostic lines go only to a handler set with KRO_LinkSetDiagnosticHandler, unless the
 *    options ask for standard output;
 *  - a connect fails as soon as its failure is known (a refused port at once) and reports it
 *    with a code of its own instead of KRO_E_LINK_DOWN (KRO_E_NAME_NOT_RESOLVED,
 *    KRO_E_CONNECTION_REFUSED, KRO_E_HOST_UNREACHABLE, KRO_E_NO_GREETING, and
 *    KRO_E_CONNECT_SETTINGS_FAILED for settings not answered by the connect deadline, which
 *    they share with the greeting as on the process link). Every failure leaves a detail
 *    text for KRO_LinkGetDetail.
 * The link functions' refusal inside a handler holds for the handle's own handlers: its
 * KRO_LinkSockConnect, KRO_LinkSockDisconnect and KRO_LinkIsSockConnect return
 * KRO_E_INVALID_ARGUMENT from inside its event or diagnostic handler.
 *
 * Threads: several threads may call into one handle at once, as with the process link (one
 * command exchange at a time), and threads on different handles never wait for each other,
 * except for the process's locale and standard output. Each handle has its own listener
 * thread while connected; its event and diagnostic handlers run there and on the calling
 * threads of that handle only. */
typedef struct KRO_Link KRO_Link;

/* Options of a handle, set when it is created. `size` is sizeof(KRO_LinkOptions) as the host
 * was built with: later versions only append fields, and a library reads of the struct no
 * more than `size` says (a field beyond it has its default). A zero in a time field means its
 * default. */
#define KRO_DIAGNOSTICS_HANDLER_ONLY 0 /* diagnostic lines go only to a handler set on the link */
#define KRO_DIAGNOSTICS_STDOUT       1 /* to standard output unless a handler is set, as on the process link */
typedef struct KRO_LinkOptions {
  uint32_t size;             /* sizeof(KRO_LinkOptions) */
  uint32_t connectTimeoutMs; /* each channel's connection and greeting, and the connect settings; default 10000 */
  uint32_t probeTimeoutMs;   /* the liveness probe (KRO_LinkIsSockConnect, and a connect while connected); default 10000 */
  uint32_t sendLockWaitMs;   /* the longest wait for the command channel (KRO_E_SEND_LOCK_BUSY); default 1000 */
  uint32_t diagnostics;      /* KRO_DIAGNOSTICS_HANDLER_ONLY (the default) or KRO_DIAGNOSTICS_STDOUT */
} KRO_LinkOptions;

/* Fills `*options` with the defaults: 10000, 10000, 1000 and KRO_DIAGNOSTICS_HANDLER_ONLY.
 * The host sets `options->size` first (to sizeof(KRO_LinkOptions)); the fields within that
 * size are written, `size` is left as it is. KRO_E_INVALID_ARGUMENT for a null `options` or a
 * size smaller than the first version's struct (20 bytes), with nothing written. */
KRO_API(uint32_t) KRO_LinkDefaultOptions(KRO_LinkOptions *options);

/* Creates a handle, not connected, with `options` (null: the defaults) and writes it into
 * `*link`. KRO_E_INVALID_ARGUMENT, with `*link` untouched, for a null `link`, an options size
 * smaller than the first version's struct, or a `diagnostics` value other than the two above;
 * KRO_E_INTERNAL when it cannot be made. Connect it with KRO_LinkSockConnect. */
KRO_API(uint32_t) KRO_LinkCreate(const KRO_LinkOptions *options, KRO_Link **link);

/* Destroys a handle: from the start of this call every new call on it returns
 * KRO_E_LINK_CLOSING; its channels are closed (which ends reads that other threads' calls are
 * blocked in, and a connect in progress), its listener is joined, and the call returns once
 * every call that was in flight on the handle has returned (a call that is running host code,
 * such as a handler, is waited for). Then the handle is freed: it must not be used after this
 * call has returned, on any thread. KRO_E_INVALID_ARGUMENT, changing nothing, for a null
 * `link` or a call from inside that handle's event or diagnostic handler (which the destroy
 * would have to wait for); KRO_E_LINK_CLOSING when another destroy of it is in progress. */
KRO_API(uint32_t) KRO_LinkDestroy(KRO_Link *link);

/* Writes the options the handle works with into `*options` (defaults in place of zeros), as
 * many fields as `options->size` holds, which the host sets first. KRO_E_INVALID_ARGUMENT for
 * a null argument or a size smaller than the first version's struct. */
KRO_API(uint32_t) KRO_LinkGetOptions(KRO_Link *link, KRO_LinkOptions *options);

/* The detail of the calling thread's last failed call on `link` (any twin that returned
 * something other than KRO_OK; a call that succeeds leaves it as it was): the failure code's
 * text, then what the library knows of it: the system's error text ("connect: Connection
 * refused"), the link error's message, the diagnostic lines the call wrote (the project-file
 * and digest failures), and, for a code of the controller, the controller's own text of its
 * refusal, from its LastError report. Each thread has its own detail; another thread's
 * failures do not change it. Empty (length 0, KRO_OK) before the first failure.
 * The race with the listener: the controller sends the LastError that explains a refusal on
 * data channel 1, beside the refusing reply, and it may arrive after the reply, so after the
 * call has returned. `waitMs` > 0 waits up to that long for it when the last failure is such
 * a refusal whose text has not come yet (a controller that sends none costs the whole wait);
 * 0 reads what is there. The text joins the detail when it arrives, whether or not a read
 * waited for it.
 * The sized rules (see "Sized twins"): `*length` always receives the detail's length; the
 * detail is written only when it fits, else KRO_E_BUFFER_TOO_SMALL; reading consumes
 * nothing. KRO_E_INVALID_ARGUMENT for a null `link` or `length`, or a null buffer with a
 * non-zero capacity. */
KRO_API(uint32_t) KRO_LinkGetDetail(KRO_Link *link, uint32_t waitMs, char *buffer, uint32_t capacity,
                                    uint32_t *length);

/* The twins, in the order of the functions above. */
KRO_API(uint32_t) KRO_LinkSetEventHandler(KRO_Link *link, KRO_EventHandler handler, void *user);
KRO_API(uint32_t) KRO_LinkSetDiagnosticHandler(KRO_Link *link, KRO_DiagnosticHandler handler, void *user);
KRO_API(uint32_t) KRO_LinkSockConnect(KRO_Link *link, const char *host, const char *port, int32_t option);
KRO_API(uint32_t) KRO_LinkSockDisconnect(KRO_Link *link);
KRO_API(uint32_t) KRO_LinkIsSockConnect(KRO_Link *link);
KRO_API(uint32_t) KRO_LinkGetCtrInfo(KRO_Link *link, int32_t item, int32_t subIndex, char *value,
                                     uint32_t *valueLength);
KRO_API(uint32_t) KRO_LinkGetCtrInfoSized(KRO_Link *link, int32_t item, int32_t subIndex, char *value,
                                          uint32_t capacity, uint32_t *valueLength);
KRO_API(uint32_t) KRO_LinkSetCtrInfo(KRO_Link *link, int32_t item, const char *value, uint32_t length);
KRO_API(uint32_t) KRO_LinkGetMotionInfo(KRO_Link *link, uint32_t group, int32_t index, char *data);
KRO_API(uint32_t) KRO_LinkGetMotionInfoSized(KRO_Link *link, uint32_t group, int32_t index, char *data,
                                             uint32_t capacity, uint32_t *dataLength);
KRO_API(uint32_t) KRO_LinkSetMotionInfo(KRO_Link *link, uint32_t group, uint32_t index, const char *data,
                                        int32_t length);
KRO_API(uint32_t) KRO_LinkRtCompile(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtRlsCompile(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtDbCompile(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtRun(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtStop(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtDbInit(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtDbQuit(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtDbBreakpoint(KRO_Link *link, const char *name, uint32_t point);
KRO_API(uint32_t) KRO_LinkRtDbClearpoint(KRO_Link *link, const char *name, int32_t point);
KRO_API(uint32_t) KRO_LinkRtDbDeletepoints(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkCtrlReset(KRO_Link *link);
KRO_API(uint32_t) KRO_LinkWriteInitialValue(KRO_Link *link);
KRO_API(uint32_t) KRO_LinkResetMotionInfo(KRO_Link *link);
KRO_API(uint32_t) KRO_LinkDelDecryptedSrc(KRO_Link *link, const char *name);
KRO_API(uint32_t) KRO_LinkRtDbRun(KRO_Link *link, const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_LinkRtDbContinue(KRO_Link *link, const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_LinkRtDbStep(KRO_Link *link, const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_LinkRtDbNext(KRO_Link *link, const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_LinkRtDbPause(KRO_Link *link, const char *name, uint32_t *debugValue);
KRO_API(uint32_t) KRO_LinkRtGetDbgLocalVars(KRO_Link *link, const char *name, const char *scope, char *vars,
                                            uint32_t *varsLength);
KRO_API(uint32_t) KRO_LinkRtGetDbgLocalVarsSized(KRO_Link *link, const char *name, const char *scope,
                                                 char *vars, uint32_t capacity, uint32_t *varsLength);
KRO_API(uint32_t) KRO_LinkCtrlGetGlobalVars(KRO_Link *link, uint32_t varType, int32_t start, uint32_t count,
                                            void *values);
KRO_API(uint32_t) KRO_LinkCtrlGetGlobalVarsSized(KRO_Link *link, uint32_t varType, int32_t start,
                                                 uint32_t count, void *values, uint32_t capacity,
                                                 uint32_t *valuesLength);
KRO_API(uint32_t) KRO_LinkCtrlSetGlobalVars(KRO_Link *link, uint32_t varType, uint32_t start, uint32_t count,
                                            const void *values);
KRO_API(uint32_t) KRO_LinkGetVariables(KRO_Link *link, void *descriptors, uint32_t count, char *data,
                                       uint32_t *dataLength);
KRO_API(uint32_t) KRO_LinkGetVariablesSized(KRO_Link *link, void *descriptors, uint32_t count, char *data,
                                            uint32_t capacity, uint32_t *dataLength);
KRO_API(uint32_t) KRO_LinkGetAxesPosInfo(KRO_Link *link, const uint32_t *axes, double *firstValues,
                                         double *secondValues, uint32_t count);
KRO_API(uint32_t) KRO_LinkCommand(KRO_Link *link, const char *commandText, char *reply, uint32_t *replyLength);
KRO_API(uint32_t) KRO_LinkCommandSized(KRO_Link *link, const char *commandText, char *reply, uint32_t capacity,
                                       uint32_t *replyLength);
KRO_API(uint32_t) KRO_LinkCtrlLock(KRO_Link *link, const char *password);
KRO_API(uint32_t) KRO_LinkCtrlUnlock(KRO_Link *link, const char *password);
KRO_API(uint32_t) KRO_LinkGetPrgNameByID(KRO_Link *link, int32_t programId, char *nameBuffer,
                                         uint32_t *nameLength);
KRO_API(uint32_t) KRO_LinkGetPrgNameByIDSized(KRO_Link *link, int32_t programId, char *nameBuffer,
                                              uint32_t capacity, uint32_t *nameLength);
KRO_API(uint32_t) KRO_LinkGetPrgInfo(KRO_Link *link, const char *programName, uint32_t infoKind, char *info,
                                     uint32_t *infoLength);
KRO_API(uint32_t) KRO_LinkGetPrgInfoSized(KRO_Link *link, const char *programName, uint32_t infoKind,
                                          char *info, uint32_t capacity, uint32_t *infoLength);
KRO_API(uint32_t) KRO_LinkGetFileInfo(KRO_Link *link, const char *fileName, int32_t infoIndex, char *info,
                                      uint32_t *infoLength);
KRO_API(uint32_t) KRO_LinkGetFileInfoSized(KRO_Link *link, const char *fileName, int32_t infoIndex, char *info,
                                           uint32_t capacity, uint32_t *infoLength);
KRO_API(uint32_t) KRO_LinkGetKROFiles(KRO_Link *link, const char *directory, uint64_t *totalBytes);
KRO_API(uint32_t) KRO_LinkAnyFileUpload(KRO_Link *link, const char *localDirectory, const char *fileName);
KRO_API(uint32_t) KRO_LinkFileUpload(KRO_Link *link, const char *localDirectory, const char *fileName);
KRO_API(uint32_t) KRO_LinkFileDownload(KRO_Link *link, const char *localDirectory, const char *fileName);
KRO_API(uint32_t) KRO_LinkPrjUpload(KRO_Link *link, const char *directory, const char *projectName);
KRO_API(uint32_t) KRO_LinkPrjDownload(KRO_Link *link, const char *directory, const char *projectName);
KRO_API(uint32_t) KRO_LinkPrjNew(KRO_Link *link, const char *directory, const char *projectName);
KRO_API(uint32_t) KRO_LinkPrgNew(KRO_Link *link, const char *projectDirectory, const char *programName);
KRO_API(uint32_t) KRO_LinkPrgCopy(KRO_Link *link, const char *projectDirectory, const char *programName,
                                  const char *newName);
KRO_API(uint32_t) KRO_LinkPrgRename(KRO_Link *link, const char *projectDirectory, const char *oldName,
                                    const char *newName);
KRO_API(uint32_t) KRO_LinkPrgDelete(KRO_Link *link, const char *projectDirectory, const char *programName);
KRO_API(uint32_t) KRO_LinkSetPrgType(KRO_Link *link, const char *projectDirectory, const char *programName,
                                     int32_t taskType);

#ifdef __cplusplus
}
#endif

#endif /* KRO_H */
