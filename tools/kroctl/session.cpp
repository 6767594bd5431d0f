#include "session.h"

#include <vector>

#include "kro.h"

namespace kro::cli {

std::string Hex8(std::uint32_t code) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x00000000";
  for (std::size_t i = 9; i >= 2; --i, code >>= 4) text[i] = kDigits[code & 0xF];
  return text;
}

std::string ResultText(std::uint32_t code) {
  std::uint32_t length = 0;
  if (KRO_GetResultText(code, nullptr, 0, &length) != KRO_OK) return "unknown result";
  std::vector<char> buffer(length + 1);
  KRO_GetResultText(code, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length);
  return std::string(buffer.data());
}

bool IsLibraryCode(std::uint32_t code) { return code >= 0x90000000u && code <= 0x90000132u; }

std::string DescribeCode(std::uint32_t code) {
  const std::string text = ResultText(code);
  const std::string hex = Hex8(code);
  // The library's text for a controller's code already names the code in hexadecimal.
  if (text.size() >= hex.size() && text.compare(text.size() - hex.size(), hex.size(), hex) == 0) return text;
  return text + " (" + hex + ")";
}

void Check(std::uint32_t code, std::string_view what) {
  if (code != KRO_OK) throw Failure(std::string(what), code);
}

void Session::connect() {
  if (connected_) return;
  const std::uint32_t code = KRO_SockConnect(endpoint_.host.c_str(), endpoint_.port.c_str(), endpoint_.option);
  Check(code, "connect to " + endpoint_.host + ":" + endpoint_.port);
  connected_ = true;
}

Session::~Session() {
  if (connected_) KRO_SockDisconnect();
}

}  // namespace kro::cli
