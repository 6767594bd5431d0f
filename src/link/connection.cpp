#include "link/connection.h"

#include "link/listener.h"
#include "wire/fields.h"

namespace kro {

bool ConnectCommandChannel(LinkState& link, const std::string& host, const std::string& port) {
  link.commandLoop().restart();
  link.commandChannel().connect(host, port, link.connectTimeout());
  link.commandLoop().run();
  return link.commandChannel().connected();
}

bool ConnectDataChannels(LinkState& link, const std::string& host, const std::string& port1,
                         const std::string& port2) {
  const std::string p1 = WithoutCommas(port1);
  const std::string p2 = WithoutCommas(port2);
  link.dataLoop().restart();
  link.dataChannel1().connect(host, p1, link.connectTimeout());
  link.dataChannel2().connect(host, p2, link.connectTimeout());
  link.dataLoop().run();
  return link.dataChannel1().connected() && link.dataChannel2().connected();
}

Result DisconnectAll(LinkState& link) {
  link.commandChannel().close();
  link.dataChannel1().close();
  link.dataChannel2().close();
  link.commandLoop().stop();
  link.dataLoop().stop();
  return KRO_OK;
}

bool LivenessCheck(LinkState& link) {
  link.dataLoop().restart();
  link.dataChannel2().probe();
  link.dataLoop().run();
  if (link.dataChannel2().connected()) return true;
  link.dataChannel2().close();
  link.commandChannel().close();
  link.dataChannel1().close();
  return false;
}

void StartListener(LinkState& link) {
  link.startListener([connection = link.dataChannel1().pin()](LinkState& l, LinkState::Lifetime lifetime) mutable {
    RunListener(l, lifetime, connection);
  });
}

void EndLinkOfLifetime(LinkState& link, LinkState::Lifetime lifetime) {
  link.ifPresent(lifetime, [&link] {
    link.setState(0);
    DisconnectAll(link);
  });
}

}  // namespace kro
