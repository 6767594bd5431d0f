#include "commands/connect.h"

#include <chrono>
#include <string>

#include "commands/settings.h"
#include "link/connect_failures.h"
#include "link/connection.h"
#include "base/diagnostics.h"
#include "link/failure_detail.h"
#include "protocol/exchange.h"
#include "wire/numbers.h"
#include "wire/setting_items.h"

namespace kro {

namespace {

// Inside a handler of the link's host the thread may be the listener, which a connect waits
// for to end and which a disconnect or a probe could be left waiting for meanwhile. A
// diagnostic line of the link may come from any thread; the rule is kept simple and refuses
// them all.
bool InsideHostHandler(LinkState& link) { return link.events().insideHandler() || link.diagnostics().insideHandler(); }

Result FailConnect(LinkState& link, Result why = KRO_E_LINK_DOWN) {
  link.setState(0);
  DisconnectAll(link);
  return why;
}

// Marks the link as connecting for as long as it lives.
struct ConnectingScope {
  explicit ConnectingScope(LinkState& link) : link(link) { link.setConnecting(true); }
  ~ConnectingScope() { link.setConnecting(false); }
  LinkState& link;
};

std::string PortSetting(Exchange& exchange, std::int32_t item, const char* fallback) {
  std::string port;
  return ReadSetting(exchange, item, 0, port) == KRO_OK ? port : std::string(fallback);
}

// The settings of a new command channel, on the connect's own exchange. A setting the
// controller refuses stops nothing here; a channel that fails, or a reply that has not come by
// the deadline, marks the link down, which the connect then sees. The data ports are read
// whole, whatever their length; a text that is no usable port fails that channel's connect
// like an unreachable port.
void ExchangeConnectSettings(LinkState& link, Exchange& exchange, std::int32_t option, std::string& port1,
                             std::string& port2) {
  std::string lockState;
  if (ReadSetting(exchange, setting::kLockState, 0, lockState) != KRO_OK) lockState.clear();
  link.setLockFlag(AtoiClassic(lockState));

  const char optionDigit = option < 1 ? '0' : '1';
  WriteSetting(exchange, setting::kConnectOption, std::string_view(&optionDigit, 1));

  port1 = PortSetting(exchange, setting::kData1Port, "8000");
  port2 = PortSetting(exchange, setting::kData2Port, "5000");
}

}  // namespace

Result SockConnect(LinkState& link, const char* host, const char* port, std::int32_t option) {
  // The listener that runs the handler would have to wait for itself to end.
  if (InsideHostHandler(link)) return KRO_E_INVALID_ARGUMENT;
  // A second connect waits for the first one and then finds the link it opened.
  const auto serialised = link.serialiseLinkChanges();
  link.withStatus([](StatusState& status) { status.lastErrorCode = "0"; });
  if (link.state() != 0 && LivenessCheck(link)) return KRO_E_ALREADY_CONNECTED;
  if (host == nullptr || port == nullptr) return KRO_E_INVALID_ARGUMENT;

  // Marked before anything is closed or replaced, so that an exchange beginning on another
  // thread from here on is refused rather than write on the half-open new channel.
  const ConnectingScope connecting(link);
  // Whatever an earlier link left open (the state can drop to 0 with its channels still up,
  // after a failed command read or a host-set state 0) is closed first, and its listener is
  // told that its lifetime is over, so that it cannot disturb the link opened here.
  link.endLifetime();

  try {
    // The command channel's set-up, its greeting and its settings, share one deadline: a
    // controller that greets and then falls silent costs the same as one that never greets.
    const auto settingsDeadline = std::chrono::steady_clock::now() + link.connectTimeout();
    if (const Result r = ConnectCommandChannel(link, host, port); r != KRO_OK) return FailConnect(link, r);
    Exchange exchange = Exchange::BeginConnecting(link, settingsDeadline);
    // Replies of an earlier link answer nothing of this one.
    link.replies().clear();
    link.setState(1);

    std::string port1;
    std::string port2;
    ExchangeConnectSettings(link, exchange, option, port1, port2);
    // A command channel that failed during the settings would leave the ports at their
    // defaults, and whatever answers there would look like a link.
    if (link.state() != 1) return FailConnect(link, SettingsFailure(link, settingsDeadline));

    if (const Result r = ConnectDataChannels(link, host, port1, port2); r != KRO_OK) return FailConnect(link, r);
    // Without a listener the controller's own messages would go unread: a listener that
    // cannot be started fails the connect like a data channel that cannot be opened.
    StartListener(link);
    // Set up: other threads' exchanges may begin as soon as this one ends.
    link.setConnecting(false);
  } catch (const std::exception& e) {
    // Whatever broke the connect half-way (no thread, no memory), no half-open link is left.
    NoteFailure(e.what());
    return FailConnect(link);
  }
  return KRO_OK;
}

Result SockDisconnect(LinkState& link) {
  if (InsideHostHandler(link)) return KRO_E_INVALID_ARGUMENT;
  const auto serialised = link.serialiseLinkChanges();
  // The listener is waited for, so that no thread of the library outlives the link it served:
  // ending the lifetime closes data channel 1 under its read, and it is not this thread, nor
  // does it ever wait for the lock held here.
  link.endLifetime();
  const Result r = DisconnectAll(link);
  if (r == KRO_OK) link.setState(0);
  return r;
}

Result IsSockConnect(LinkState& link) {
  // The probe runs the data channels' event loop, which a connect runs too, and a failed one
  // closes the channels: it must not overlap a connect or another probe. From the listener
  // it could wait for a connect that waits for the listener to end.
  if (InsideHostHandler(link)) return KRO_E_INVALID_ARGUMENT;
  const auto serialised = link.serialiseLinkChanges();
  if (link.state() == 0) return KRO_E_LINK_DOWN;
  return LivenessCheck(link) ? KRO_OK : KRO_E_LINK_DOWN;
}

}  // namespace kro
