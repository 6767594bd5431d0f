#include "link/connection.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/connect_failures.h"
#include "link/listener.h"
#include "wire/fields.h"

namespace kro {

namespace {

bool FailFast(const LinkState& link) { return link.options().connectFailures == ConnectFailures::kAsSoonAsKnown; }

// A port text that is plainly a port number (decimal digits only, 1 to 65535), or 0. Any
// other text is left to the resolver, which judges it as it always has.
std::uint16_t PlainPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return 0;
  std::uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// Starts a data channel's set-up: to the addresses the command channel resolved the host to,
// with this channel's port, so that a connect looks the host up once (each lookup may ask
// the system's interfaces through a socket of its own); by name where the port is no plain
// number or there are no such addresses.
void ConnectDataChannel(LinkState& link, TcpChannel& channel, const std::string& host, const std::string& port) {
  const std::vector<boost::asio::ip::tcp::endpoint>& known = link.commandChannel().resolved(host);
  const std::uint16_t number = PlainPort(port);
  if (number == 0 || known.empty()) return channel.connect(host, port, link.connectTimeout(), FailFast(link));
  std::vector<boost::asio::ip::tcp::endpoint> endpoints = known;
  for (auto& endpoint : endpoints) endpoint.port(number);
  channel.connect(std::move(endpoints), link.connectTimeout(), FailFast(link));
}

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
  ConnectDataChannel(link, data1, host, p1);
  ConnectDataChannel(link, data2, host, p2);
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
