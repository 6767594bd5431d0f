// An MD5 that is not the library's, to tell what the library should have computed: OpenSSL's,
// and on Windows, where no OpenSSL is built for the cross compiler, the system's own (CNG).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace kro::testing {

// A digest fed in pieces. hexDigest() is 32 lowercase hexadecimal digits, or empty if the
// reference itself failed (which no expected digest equals).
class ReferenceMd5Stream {
 public:
  ReferenceMd5Stream() {
#if defined(_WIN32)
    ok_ = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_MD5_ALGORITHM, nullptr, 0) == 0 &&
          BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) == 0;
#else
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1;
#endif
  }
  ~ReferenceMd5Stream() {
#if defined(_WIN32)
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
#else
    EVP_MD_CTX_free(context_);
#endif
  }
  ReferenceMd5Stream(const ReferenceMd5Stream&) = delete;
  ReferenceMd5Stream& operator=(const ReferenceMd5Stream&) = delete;

  void update(const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // In pieces: one call of the system's takes a 32-bit length.
    for (std::size_t at = 0; ok_ && at < n; at += kPiece) {
      const std::size_t size = n - at < kPiece ? n - at : kPiece;
#if defined(_WIN32)
      ok_ = BCryptHashData(hash_, const_cast<PUCHAR>(bytes + at), static_cast<ULONG>(size), 0) == 0;
#else
      ok_ = EVP_DigestUpdate(context_, bytes + at, size) == 1;
#endif
    }
  }

  std::string hexDigest() {
    unsigned char digest[16];
#if defined(_WIN32)
    ok_ = ok_ && BCryptFinishHash(hash_, digest, sizeof digest, 0) == 0;
#else
    unsigned int size = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(context_, digest, &size) == 1 && size == sizeof digest;
#endif
    if (!ok_) return {};
    ok_ = false;  // one digest per stream
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
      text.push_back(digits[byte >> 4]);
      text.push_back(digits[byte & 15]);
    }
    return text;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 30;
  bool ok_ = false;
#if defined(_WIN32)
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
#else
  EVP_MD_CTX* context_ = EVP_MD_CTX_new();
#endif
};

// The MD5 of `bytes` as 32 lowercase hexadecimal digits.
inline std::string ReferenceMd5(std::string_view bytes) {
  ReferenceMd5Stream md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hexDigest();
}

}  // namespace kro::testing
