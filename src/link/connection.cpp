#include "link/connection.h"

#include <utility>

#include "wire/fields.h"
#include "link/listener.h"

namespace kro {

bool ConnectCommandChannel(const std::string& host, const std::string& port) {
  LinkState& link = Link();
  link.commandLoop.restart();
  link.commandChannel.connect(host, port, kConnectTimeoutSeconds);
  link.commandLoop.run();
  if (!link.commandChannel.connected()) return false;
  link.sendLock.forceFree();
  return true;
}

bool ConnectDataChannels(const std::string& host, const std::string& port1, const std::string& port2) {
  LinkState& link = Link();
  const std::string p1 = WithoutCommas(port1);
  const std::string p2 = WithoutCommas(port2);
  link.dataLoop.restart();
  link.dataChannel1.connect(host, p1, kConnectTimeoutSeconds);
  link.dataChannel2.connect(host, p2, kConnectTimeoutSeconds);
  link.dataLoop.run();
  return link.dataChannel1.connected() && link.dataChannel2.connected();
}

Result DisconnectAll() {
  LinkState& link = Link();
  link.commandChannel.close();
  link.dataChannel1.close();
  link.dataChannel2.close();
  link.commandLoop.stop();
  link.dataLoop.stop();
  return KRO_OK;
}

bool LivenessCheck() {
  LinkState& link = Link();
  link.dataLoop.restart();
  link.dataChannel2.probe();
  link.dataLoop.run();
  if (link.dataChannel2.connected()) return true;
  link.dataChannel2.close();
  link.commandChannel.close();
  link.dataChannel1.close();
  return false;
}

void EndLifetime() {
  LinkState& link = Link();
  boost::thread previous;
  {
    std::lock_guard<std::mutex> hold(link.lifetimeLock);
    ++link.lifetime;
    previous = std::move(link.listener);
  }
  link.commandChannel.close();
  link.dataChannel1.close();
  link.dataChannel2.close();
  if (previous.joinable()) previous.join();
}

void StartListener() {
  LinkState& link = Link();
  std::lock_guard<std::mutex> hold(link.lifetimeLock);
  const std::uint64_t lifetime = link.lifetime;
  link.listener = boost::thread([&link, lifetime, connection = link.dataChannel1.pin()]() mutable {
    RunListener(link, lifetime, connection);
  });
}

}  // namespace kro
