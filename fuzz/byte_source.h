// The fuzzer's input as a byte stream that ends like a closed connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

struct ByteSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  void readInto(std::size_t n, char* into) {
    if (n > size - at) throw std::runtime_error("end of stream");
    for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<char>(data[at + i]);
    at += n;
  }
};
