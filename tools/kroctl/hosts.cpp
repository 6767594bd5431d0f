/*
 * Takes apart the texts that name controllers and formats the results, with no state kept between
 * calls. Hosts file entries come out whole, with their line numbers, for the caller to pass on to
 * ParseHostPort. That function only finds where host and port divide; ParsePort judges the port.
 */
#include "hosts.h"

#include <cmath>
#include <limits>

#include "arguments.h"

namespace kro::cli {

namespace {

// A carriage return counts as blank, so lines that end in CR LF lose it here. The result is a view
// into the caller's text.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

HostPort ParseHostPort(std::string_view text, std::string_view what) {
  HostPort parsed;
  // Both branches leave this empty or starting at the colon, so "host:" hands ParsePort an empty
  // text instead of passing as a host without a port.
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      throw UsageError(std::string(what) + " has '[' without ']': '" + std::string(text) + "'");
    parsed.host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':')
      throw UsageError(std::string(what) + " has text after ']' that is no ':PORT': '" + std::string(text) + "'");
  } else {
    const std::size_t colon = text.find(':');
    // Two colons or more: an IPv6 address, which names no port unless it is in brackets.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
      parsed.host = std::string(text.substr(0, colon));
      rest = text.substr(colon);
    } else {
      parsed.host = std::string(text);
    }
  }
  if (parsed.host.empty()) throw UsageError(std::string(what) + " names no host: '" + std::string(text) + "'");
  if (!rest.empty()) parsed.port = ParsePort(rest.substr(1), std::string("the port of ") + std::string(what));
  return parsed;
}

std::vector<HostsFileEntry> HostsFileEntries(std::string_view content) {
  std::vector<HostsFileEntry> entries;
  std::size_t number = 0;
  while (!content.empty()) {
    ++number;
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    line = Trimmed(line.substr(0, line.find('#')));
    if (!line.empty()) entries.push_back({number, std::string(line)});
  }
  return entries;
}

std::string EndpointLabel(std::string_view host, std::string_view port) {
  std::string label = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  return label.append(":").append(port);
}

std::uint32_t DeadlineMilliseconds(double seconds) {
  const double milliseconds = std::ceil(seconds * 1000.0);
  constexpr double kMost = std::numeric_limits<std::uint32_t>::max();
  // Negated so that NaN also takes the cap and the cast below only sees values in range; 5000000
  // s, being 5000000000 ms, is capped too.
  if (!(milliseconds < kMost)) return std::numeric_limits<std::uint32_t>::max();
  return milliseconds < 1 ? 1u : static_cast<std::uint32_t>(milliseconds);
}

}  // namespace kro::cli
