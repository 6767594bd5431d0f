#include "commands/connect.h"

#include <string>

#include "commands/settings.h"
#include "link/connection.h"
#include "protocol/exchange.h"
#include "wire/numbers.h"
#include "wire/setting_items.h"

namespace kro {

namespace {

Result FailConnect(LinkState& link) {
  link.setState(0);
  DisconnectAll(link);
  return KRO_E_LINK_DOWN;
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

// The settings of a new command channel, on the connect's own exchange. None of them stops
// the connect when it fails. The data ports are read whole, whatever their length; a text
// that is no usable port fails that channel's connect like an unreachable port.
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
  if (link.events().insideHandler()) return KRO_E_INVALID_ARGUMENT;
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
    if (!ConnectCommandChannel(link, host, port)) return FailConnect(link);
    Exchange exchange = Exchange::BeginConnecting(link);
    // Replies of an earlier link answer nothing of this one.
    link.replies().clear();
    link.setState(1);

    std::string port1;
    std::string port2;
    ExchangeConnectSettings(link, exchange, option, port1, port2);
    // A command channel that failed during the settings would leave the ports at their
    // defaults, and whatever answers there would look like a link.
    if (link.state() != 1) return FailConnect(link);

    if (!ConnectDataChannels(link, host, port1, port2)) return FailConnect(link);
    // Without a listener the controller's own messages would go unread: a listener that
    // cannot be started fails the connect like a data channel that cannot be opened.
    StartListener(link);
    // Set up: other threads' exchanges may begin as soon as this one ends.
    link.setConnecting(false);
  } catch (const std::exception&) {
    // Whatever broke the connect half-way (no thread, no memory), no half-open link is left.
    return FailConnect(link);
  }
  return KRO_OK;
}

Result SockDisconnect(LinkState& link) {
  if (link.events().insideHandler()) return KRO_E_INVALID_ARGUMENT;
  // Ends the link's lifetime and waits for its listener, so that no library thread is still
  // finishing when the host goes on to exit or to unload the library.
  link.endLifetime();
  const Result r = DisconnectAll(link);
  if (r == KRO_OK) link.setState(0);
  return r;
}

Result IsSockConnect(LinkState& link) {
  if (link.state() == 0) return KRO_E_LINK_DOWN;
  return LivenessCheck(link) ? KRO_OK : KRO_E_LINK_DOWN;
}

}  // namespace kro
