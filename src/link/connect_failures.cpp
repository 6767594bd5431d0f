/*
 * Turns the stage at which a channel's set-up stopped, and its error, into a result code and,
 * separately, into words for the failure detail. Both public functions test the link's
 * connectFailures option first: unless it is kAsSoonAsKnown, they return KRO_E_LINK_DOWN and note
 * nothing. CodeOf and WhatHappened each switch over the same stages, so a change to one needs a
 * matching change in the other to keep code and text in agreement.
 */
#include "link/connect_failures.h"

#include <boost/asio/error.hpp>

#include "link/failure_detail.h"

namespace kro {

namespace {

using Stage = TcpChannel::SetUpFailure::Stage;

bool FailsAsSoonAsKnown(const LinkState& link) {
  return link.options().connectFailures == ConnectFailures::kAsSoonAsKnown;
}

Result CodeOf(const TcpChannel::SetUpFailure& failure) {
  switch (failure.stage) {
    case Stage::kResolve:
      return KRO_E_NAME_NOT_RESOLVED;
    case Stage::kConnect:
      // Only a refused connection has its own code here; other connect errors share
      // KRO_E_HOST_UNREACHABLE with an expired deadline, and the noted text tells them apart.
      return failure.error == boost::asio::error::connection_refused ? KRO_E_CONNECTION_REFUSED
                                                                      : KRO_E_HOST_UNREACHABLE;
    case Stage::kConnectDeadline:
      // Nothing answered at all: a filtered port, or a host that is not there.
      return KRO_E_HOST_UNREACHABLE;
    case Stage::kGreeting:
    case Stage::kGreetingDeadline:
      return KRO_E_NO_GREETING;
    case Stage::kNone:
      break;
  }
  // Not connected without a cause the channel saw: the link was closed under the set-up.
  return KRO_E_LINK_DOWN;
}

std::string WhatHappened(const TcpChannel::SetUpFailure& failure, const LinkState& link) {
  switch (failure.stage) {
    case Stage::kResolve:
      return "name not resolved";
    case Stage::kConnect:
      return failure.error == boost::asio::error::connection_refused ? "connection refused" : "connect failed";
    case Stage::kConnectDeadline:
      return "no connection within " + std::to_string(link.connectTimeout().count()) + " ms";
    case Stage::kGreeting:
      return "closed before its greeting";
    case Stage::kGreetingDeadline:
      return "no greeting within " + std::to_string(link.connectTimeout().count()) + " ms";
    case Stage::kNone:
      break;
  }
  return "closed while it was set up";
}

}  // namespace

Result ChannelSetUpFailure(const LinkState& link, std::string_view channel, const std::string& host,
                           const std::string& port, const TcpChannel::SetUpFailure& failure) {
  if (!FailsAsSoonAsKnown(link)) return KRO_E_LINK_DOWN;
  // The returned code does not depend on this test, which only decides whether the text is built.
  if (NotingFailures()) {
    std::string note(channel);
    note.append(" to ").append(host).append(":").append(port).append(": ").append(WhatHappened(failure, link));
    // At the two deadline stages the text already gives the timeout in milliseconds, so the
    // error's message is added only for other stages.
    if (failure.error && failure.stage != Stage::kConnectDeadline && failure.stage != Stage::kGreetingDeadline)
      note.append(" (").append(failure.error.message()).append(")");
    NoteFailure(note);
  }
  return CodeOf(failure);
}

Result SettingsFailure(const LinkState& link, std::chrono::steady_clock::time_point deadline) {
  if (!FailsAsSoonAsKnown(link)) return KRO_E_LINK_DOWN;
  // A failure before the deadline returns the same code, but no note is added here.
  if (std::chrono::steady_clock::now() >= deadline)
    NoteFailure("the controller answered no connect setting within " + std::to_string(link.connectTimeout().count()) +
                " ms");
  return KRO_E_CONNECT_SETTINGS_FAILED;
}

}  // namespace kro
