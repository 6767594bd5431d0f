// Which controllers one kroctl run talks to: the -H words, a hosts file, and the port each
// gets when its word names none. Pure text handling, so that it is tested without a network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kro::cli {

struct HostPort {
  std::string host;
  std::string port;  // empty when the text named none
};

// "HOST", "HOST:PORT", "[ADDRESS]" or "[ADDRESS]:PORT"; an IPv6 address without brackets
// ("::1") is a host alone, since its last group could not be told from a port. `what` names
// where the text came from in the message of the UsageError thrown for an empty host or a
// port that is none.
HostPort ParseHostPort(std::string_view text, std::string_view what);

// The entries of a hosts file, one a line, trimmed: blank lines and everything from a "#" to
// the end of its line are left out. Each entry is paired with its line number (from 1).
struct HostsFileEntry {
  std::size_t line;
  std::string text;
};
std::vector<HostsFileEntry> HostsFileEntries(std::string_view content);

// "HOST:PORT" as kroctl shows a controller; an IPv6 address in brackets ("[::1]:8001").
std::string EndpointLabel(std::string_view host, std::string_view port);

// A deadline in seconds (as ParseSeconds gives it) as the library's milliseconds: rounded up,
// so that no positive deadline becomes 0 (which the library takes for its default), and
// capped at the largest it takes.
std::uint32_t DeadlineMilliseconds(double seconds);

}  // namespace kro::cli
