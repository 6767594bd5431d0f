// The MD5 digest, for the digests kroctl shows of local files (the library exports none). It
// is the digest the library and the controller check transfers by, so the two can be
// compared with 'file info' and with md5sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kro::cli {

class Md5 {
 public:
  Md5();
  // Adds bytes; may be called any number of times before digest().
  void update(const void* data, std::size_t size);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // The digest of everything added, as 32 lowercase hexadecimal digits. Ends the digest: the
  // object takes no more bytes afterwards.
  std::string digest();

 private:
  void block(const unsigned char* data);

  std::uint32_t state_[4];
  std::uint64_t length_ = 0;  // bytes added
  unsigned char pending_[64];
  std::size_t pendingSize_ = 0;
};

// The digest of `text` in one call.
std::string Md5Of(std::string_view text);

}  // namespace kro::cli
