// `ResolveHostnameError`: a host name that gave no usable address.
//
// Payload: the resolver's message, or "No available IPv4 address" / "No available IPv6 address"
// when the resolver listed none of the wanted family. Text "ResolveHostnameError(" + quoted
// message + ")".
#pragma once

#include <string>

#include "core/error.h"

namespace async::socket {

class ResolveHostnameError : public core::Error {
 public:
  explicit ResolveHostnameError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string qualified_name() const override {
    return "tarrowlang/async/socket.ResolveHostnameError.ResolveHostnameError";
  }
  std::string to_string() const override {
    return "ResolveHostnameError(" + core::quoted(message_) + ")";
  }

 private:
  std::string message_;
};

}  // namespace async::socket
