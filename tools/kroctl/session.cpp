/*
 * Owns one controller link per session and turns the library's result codes into exceptions, names
 * and text. Session::link makes the handle on first use, connect puts the event handler on it
 * before opening the socket, and the destructor undoes those steps. A failing call ends in a
 * thrown Failure that carries its code; ReportError, CodeName and DescribeCode turn such a code
 * into output. The members link_ and connected_ record how far a session has got, and each step
 * reads them to decide what is left to do or undo.
 */
#include "session.h"

#include <vector>

#include "events.h"
#include "hosts.h"
#include "json.h"
#include "kro.h"

namespace kro::cli {

// Searches the table from top to bottom. The macro builds value and text from one identifier, so
// the two cannot drift apart. A code inside the library's range but not in the table gives
// "library".
std::string CodeName(std::uint32_t code) {
#define KROCTL_NAMED(name) {name, #name}
  static const struct {
    std::uint32_t code;
    const char* name;
  } kNames[] = {
      KROCTL_NAMED(KRO_OK), KROCTL_NAMED(KRO_E_PROJECT_FILE_NOT_FOUND), KROCTL_NAMED(KRO_E_INVALID_ARGUMENT),
      KROCTL_NAMED(KRO_E_VALUE_COUNT), KROCTL_NAMED(KRO_E_NOT_CONNECTED), KROCTL_NAMED(KRO_E_LOCKED),
      KROCTL_NAMED(KRO_E_INTERNAL), KROCTL_NAMED(KRO_E_UNSAFE_NAME), KROCTL_NAMED(KRO_E_CONTENT_HAS_SEPARATOR),
      KROCTL_NAMED(KRO_E_BUFFER_TOO_SMALL), KROCTL_NAMED(KRO_E_STATUS_COUNT), KROCTL_NAMED(KRO_E_MALFORMED_NUMBER),
      KROCTL_NAMED(KRO_E_NAME_NOT_RESOLVED), KROCTL_NAMED(KRO_E_CONNECTION_REFUSED),
      KROCTL_NAMED(KRO_E_HOST_UNREACHABLE), KROCTL_NAMED(KRO_E_NO_GREETING),
      KROCTL_NAMED(KRO_E_CONNECT_SETTINGS_FAILED), KROCTL_NAMED(KRO_E_LINK_CLOSING),
      KROCTL_NAMED(KRO_E_DIGEST_MISMATCH), KROCTL_NAMED(KRO_E_ALREADY_CONNECTED), KROCTL_NAMED(KRO_E_COMMUNICATION),
      KROCTL_NAMED(KRO_E_LINK_DOWN), KROCTL_NAMED(KRO_E_DISCONNECT_FAILED), KROCTL_NAMED(KRO_E_SEND_LOCK_BUSY),
      KROCTL_NAMED(KRO_E_FILE_UNREADABLE), KROCTL_NAMED(KRO_E_FILE_MISSING), KROCTL_NAMED(KRO_E_LIBRARY_MISSING),
      KROCTL_NAMED(KRO_E_SOURCE_MISSING), KROCTL_NAMED(KRO_E_PROJECT_MISSING), KROCTL_NAMED(KRO_E_PROGRAM_EXISTS),
      KROCTL_NAMED(KRO_E_ENCRYPTION_FAILED), KROCTL_NAMED(KRO_E_SOURCE_DIGEST_FAILED),
      KROCTL_NAMED(KRO_E_LISTS_NOT_LOADED), KROCTL_NAMED(KRO_E_PROJECT_CHECK_UNREADABLE),
      KROCTL_NAMED(KRO_E_PROJECT_UPDATE_FAILED), KROCTL_NAMED(KRO_E_ENTRY_NOT_ADDED),
      KROCTL_NAMED(KRO_E_ENTRY_NOT_REMOVED), KROCTL_NAMED(KRO_E_PROJECT_NOT_WRITTEN),
      KROCTL_NAMED(KRO_E_PROJECT_SOURCE_MISSING), KROCTL_NAMED(KRO_E_NO_TASK_MESSAGES),
  };
#undef KROCTL_NAMED
  for (const auto& named : kNames)
    if (named.code == code) return named.name;
  return IsLibraryCode(code) ? "library" : "controller";
}

// `kind` reaches the output only under --json and only when there is no code; plain text shows
// neither the code nor `kind`.
void ReportError(Output& out, const std::string& text, std::optional<std::uint32_t> code, std::string_view kind) {
  if (!out.json()) {
    out.note("kroctl: " + text);
    return;
  }
  Json object = Json::Object({});
  object.add("code", code ? Json(*code) : Json());
  object.add("name", code ? Json(CodeName(*code)) : Json(kind));
  object.add("text", text);
  out.noteObject(object);
}

// Fills the eight digits from the right, four bits at a time: for 0x9000006A, text[9] becomes A,
// text[8] becomes 6, and text[2] comes last as 9.
std::string Hex8(std::uint32_t code) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x00000000";
  for (std::size_t i = 9; i >= 2; --i, code >>= 4) text[i] = kDigits[code & 0xF];
  return text;
}

// Asks for the length first, then fetches the text into a zeroed buffer with one byte more for the
// closing NUL.
std::string ResultText(std::uint32_t code) {
  std::uint32_t length = 0;
  if (KRO_GetResultText(code, nullptr, 0, &length) != KRO_OK) return "unknown result";
  std::vector<char> buffer(length + 1);
  KRO_GetResultText(code, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length);
  return std::string(buffer.data());
}

// Both ends of the range belong to the library: 0x90000132 is its code, 0x90000133 the
// controller's.
bool IsLibraryCode(std::uint32_t code) { return code >= 0x90000000u && code <= 0x90000132u; }

std::string DescribeCode(std::uint32_t code) {
  const std::string text = ResultText(code);
  const std::string hex = Hex8(code);
  // The library's text for a controller's code already names the code in hexadecimal.
  if (text.size() >= hex.size() && text.compare(text.size() - hex.size(), hex.size(), hex) == 0) return text;
  return text + " (" + hex + ")";
}

void Check(std::uint32_t code, std::string_view what) {
  if (code != KRO_OK) throw Failure(std::string(what), code);
}

std::string Endpoint::label() const { return EndpointLabel(host, port); }

KRO_Link* Session::link() {
  if (link_ != nullptr) return link_;
  KRO_LinkOptions options;
  // The size is filled in before the struct is handed over, and the session's own timeout is
  // applied after the defaults so that they do not overwrite it.
  options.size = sizeof options;
  KRO_LinkDefaultOptions(&options);
  if (setup_.connectTimeoutMs != 0) options.connectTimeoutMs = setup_.connectTimeoutMs;
  KRO_Link* made = nullptr;
  Check(KRO_LinkCreate(&options, &made), "link to " + endpoint_.label());
  // Without a handler a handle drops the library's diagnostic lines, which is what kroctl
  // wants unless it was asked to show them.
  if (setup_.diagnostics != nullptr) KRO_LinkSetDiagnosticHandler(made, setup_.diagnostics, setup_.diagnosticsUser);
  // Stored only after creation succeeded: when Check throws, link_ stays null and a later call
  // tries again.
  link_ = made;
  return link_;
}

void Session::connect() {
  if (connected_) return;
  KRO_Link* handle = link();
  events_.install(handle);
  const std::uint32_t code =
      KRO_LinkSockConnect(handle, endpoint_.host.c_str(), endpoint_.port.c_str(), endpoint_.option);
  if (code != KRO_OK) {
    // A failed connect keeps the handle but takes the handler off again. As connected_ stays
    // false, connect can be repeated, and the destructor then only destroys the handle.
    events_.uninstall(handle);
    throw Failure("connect to " + endpoint_.label(), code, detail(code, std::chrono::milliseconds(0)));
  }
  connected_ = true;
}

std::string Session::detail(std::uint32_t code, std::chrono::milliseconds wait) {
  if (link_ == nullptr) return {};
  std::string text(512, '\0');
  std::uint32_t length = 0;
  const auto waitMs = static_cast<std::uint32_t>(wait.count());
  std::uint32_t result =
      KRO_LinkGetDetail(link_, waitMs, text.data(), static_cast<std::uint32_t>(text.size()), &length);
  if (result == KRO_E_BUFFER_TOO_SMALL) {
    // Reading consumes nothing, and the controller's text, once there, stays: no need to wait again.
    text.resize(length);
    result = KRO_LinkGetDetail(link_, 0, text.data(), length, &length);
  }
  if (result != KRO_OK) return {};
  text.resize(length);
  // The detail opens with the code's own text, which the error line shows already.
  const std::string shown = ResultText(code);
  // With the code's text "refused", a detail of "refused: task busy" yields "task busy". A detail
  // that opens with other words yields "", so words about another failure are not shown for this
  // code.
  if (text.compare(0, shown.size(), shown) != 0) return {};
  if (text.size() == shown.size()) return {};
  if (text.compare(shown.size(), 2, ": ") != 0) return {};
  return text.substr(shown.size() + 2);
}

Session::~Session() {
  if (link_ == nullptr) return;
  if (connected_) {
    // Removed first: once the handler is replaced it is no longer running, so the listener
    // cannot call into kroctl while the link winds down.
    events_.uninstall(link_);
    KRO_LinkSockDisconnect(link_);
  }
  KRO_LinkDestroy(link_);
}

}  // namespace kro::cli
