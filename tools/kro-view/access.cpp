/*
 * Settles at construction which Host texts are accepted, then answers each check from that list.
 * An Origin is cut down to its host part and looked up there too, so both rules agree. No method
 * changes the list or the token afterwards.
 */
#include "access.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

namespace kro::view {

std::string MakeToken() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    // May deliver fewer bytes than asked, so the loop goes on behind those already held.
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for the control token");
    }
    have += static_cast<std::size_t>(got);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Volatile, so that the compiler cannot end the loop at the first difference.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ = differ | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return differ == 0;
}

bool IsLoopback(std::string_view address) {
  boost::system::error_code error;
  const auto parsed = boost::asio::ip::make_address(std::string(address), error);
  // Text that does not parse, "localhost" included, counts as not loopback instead of throwing.
  return !error && parsed.is_loopback();
}

Access::Access(std::string address, unsigned short port, std::string token) : token_(std::move(token)) {
  const std::string suffix = ":" + std::to_string(port);
  const bool v6 = address.find(':') != std::string::npos;
  // Goes in first: url() takes the front entry. "::1" with port 8080 gives "[::1]:8080".
  hosts_.push_back((v6 ? "[" + address + "]" : address) + suffix);
  if (IsLoopback(address)) hosts_.push_back("localhost" + suffix);
}

bool Access::hostAllowed(std::string_view host) const {
  for (const std::string& allowed : hosts_)
    if (host == allowed) return true;
  return false;
}

bool Access::originAllowed(std::string_view origin) const {
  constexpr std::string_view scheme = "http://";
  // An Origin shorter than the scheme, or empty, fails here, as substr just returns less.
  if (origin.substr(0, scheme.size()) != scheme) return false;
  return hostAllowed(origin.substr(scheme.size()));
}

bool Access::tokenMatches(std::string_view token) const {
  // Without the first test an empty token would match while control is off, since two empty texts
  // are equal.
  return !token_.empty() && ConstantTimeEqual(token, token_);
}

std::string Access::url() const {
  return "http://" + hosts_.front() + "/" + (token_.empty() ? "" : "?token=" + token_);
}

}  // namespace kro::view
