// The one error type that the link raises: a read or write on a channel failed.
#pragma once

#include <stdexcept>
#include <string>

#include <boost/system/error_code.hpp>

namespace kro {

class LinkError : public std::runtime_error {
 public:
  explicit LinkError(const boost::system::error_code& code)
      : std::runtime_error("link failure: " + code.message()), code_(code) {}
  const boost::system::error_code& code() const noexcept { return code_; }

 private:
  boost::system::error_code code_;
};

}  // namespace kro
