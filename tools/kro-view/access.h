// Who may read the page's data and who may drive a controller through it. A browser runs the
// page beside other sites, so three rules keep those sites out:
//  - Host: a request must name the address kro-view listens on. A site that rebinds its own
//    DNS name to 127.0.0.1 reaches the port, but its requests carry its own name, so they are
//    refused and it never reads what the page shows.
//  - Origin: a WebSocket upgrade or a control request must come from the page's own origin;
//    another site's page carries its own (browsers always send Origin on both).
//  - Token: a control request carries the token kro-view printed at start, in its URL, which
//    another site cannot know. It is compared in constant time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kro::view {

// 32 hexadecimal digits from the system's random source (getrandom); throws when there is none.
std::string MakeToken();

// True when both texts are equal; the time taken depends on their lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// True for an address of the loopback network (127.0.0.0/8, ::1).
bool IsLoopback(std::string_view address);

class Access {
 public:
  // `address` and `port` as kro-view listens ("127.0.0.1", 8080); `token` empty when control
  // is off.
  Access(std::string address, unsigned short port, std::string token);

  // The Host values a request may carry: "ADDRESS:PORT" ("[::1]:PORT" for IPv6), and on
  // loopback also "localhost:PORT", which browsers resolve to loopback themselves.
  bool hostAllowed(std::string_view host) const;
  // The page's own origin: "http://" and one of the hosts above. A missing Origin is not it.
  bool originAllowed(std::string_view origin) const;
  bool tokenMatches(std::string_view token) const;
  bool controlAllowed() const { return !token_.empty(); }

  // The page's address, with the token when control is on.
  std::string url() const;

 private:
  std::vector<std::string> hosts_;
  std::string token_;
};

}  // namespace kro::view
