#include "commands/connect.h"

#include <mutex>
#include <string>

#include "wire/numbers.h"
#include "commands/settings.h"
#include "link/connection.h"

namespace kro {

namespace {

Result FailConnect() {
  Link().connectionState = 0;
  DisconnectAll();
  return KRO_E_LINK_DOWN;
}

std::string PortSetting(std::int32_t item, const char* fallback) {
  std::string port;
  return GetCtrInfo(item, 0, port) == KRO_OK ? port : std::string(fallback);
}

}  // namespace

Result SockConnect(const char* host, const char* port, std::int32_t option) {
  LinkState& link = Link();
  {
    std::lock_guard<std::mutex> hold(link.statusLock);
    link.status.lastErrorCode = "0";
  }
  if (link.connectionState != 0 && LivenessCheck()) return KRO_E_ALREADY_CONNECTED;
  if (host == nullptr || port == nullptr) return KRO_E_INVALID_ARGUMENT;

  // Whatever an earlier link left open (the state can drop to 0 with its channels still up,
  // after a failed command read or a host-set state 0) is closed first, and its listener is
  // told that its lifetime is over, so that it cannot disturb the link opened here.
  EndLifetime();

  try {
    if (!ConnectCommandChannel(host, port)) return FailConnect();
    link.connectionState = 1;

    // None of these settings stops the connect when it fails.
    std::string lockState;
    if (GetCtrInfo(5, 0, lockState) != KRO_OK) lockState.clear();
    link.lockFlag = AtoiClassic(lockState);

    const char optionDigit[2] = {option < 1 ? '0' : '1', '\0'};
    SetCtrInfo(12, std::string_view(optionDigit, 1));

    // Ports are read whole, whatever their length; a text that is no usable port fails that
    // channel's connect like an unreachable port.
    const std::string port1 = PortSetting(13, "8000");
    const std::string port2 = PortSetting(14, "5000");

    if (!ConnectDataChannels(host, port1, port2)) return FailConnect();
    // Without a listener the controller's own messages would go unread: a listener that
    // cannot be started fails the connect like a data channel that cannot be opened.
    StartListener();
  } catch (const std::exception&) {
    // Whatever broke the connect half-way (no thread, no memory), no half-open link is left.
    return FailConnect();
  }
  return KRO_OK;
}

Result SockDisconnect() {
  const Result r = DisconnectAll();
  if (r == KRO_OK) Link().connectionState = 0;
  return r;
}

Result IsSockConnect() {
  if (Link().connectionState == 0) return KRO_E_LINK_DOWN;
  return LivenessCheck() ? KRO_OK : KRO_E_LINK_DOWN;
}

}  // namespace kro
