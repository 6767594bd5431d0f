#include "link/connection.h"

#include "link/connect_failures.h"
#include "link/listener.h"
#include "wire/fields.h"

namespace kro {

namespace {

bool FailFast(const LinkState& link) { return link.options().connectFailures == ConnectFailures::kAsSoonAsKnown; }

}  // namespace

Result ConnectCommandChannel(LinkState& link, const std::string& host, const std::string& port) {
  TcpChannel& channel = link.commandChannel();
  link.commandLoop().restart();
  // Tested after the restart: a link closed from here on has stopped the loop it would run.
  if (link.closed()) return KRO_E_LINK_CLOSING;
  channel.connect(host, port, link.connectTimeout(), FailFast(link));
  link.commandLoop().run();
  if (channel.connected()) return KRO_OK;
  return ChannelSetUpFailure(link, "command channel", host, port, channel.setUpFailure());
}

Result ConnectDataChannels(LinkState& link, const std::string& host, const std::string& port1,
                           const std::string& port2) {
  const std::string p1 = WithoutCommas(port1);
  const std::string p2 = WithoutCommas(port2);
  TcpChannel& data1 = link.dataChannel1();
  TcpChannel& data2 = link.dataChannel2();
  link.dataLoop().restart();
  if (link.closed()) return KRO_E_LINK_CLOSING;
  data1.connect(host, p1, link.connectTimeout(), FailFast(link));
  data2.connect(host, p2, link.connectTimeout(), FailFast(link));
  link.dataLoop().run();
  if (!data1.connected()) return ChannelSetUpFailure(link, "data channel 1", host, p1, data1.setUpFailure());
  if (!data2.connected()) return ChannelSetUpFailure(link, "data channel 2", host, p2, data2.setUpFailure());
  return KRO_OK;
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
  if (link.closed()) return false;
  link.dataChannel2().probe(link.options().probeTimeout);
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
