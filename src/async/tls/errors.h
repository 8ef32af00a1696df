// The errors of the TLS layer.
//
// `OpenSSLError`(text): a failed library call, with the library's text for the earliest error
// in its queue; text "OpenSSLError(" + quoted text + ")". `ConnectionClosed`: the peer ended
// the connection while the library needed more; text "ConnectionClosed".
#pragma once

#include <string>

#include "core/error.h"

namespace async::tls {

class OpenSSLError : public core::Error {
 public:
  explicit OpenSSLError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string qualified_name() const override {
    return "tarrowlang/async/tls.OpenSSLError.OpenSSLError";
  }
  std::string to_string() const override { return "OpenSSLError(" + core::quoted(message_) + ")"; }

 private:
  std::string message_;
};

class ConnectionClosed : public core::Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/async/tls.ConnectionClosed.ConnectionClosed";
  }
  std::string to_string() const override { return "ConnectionClosed"; }
};

}  // namespace async::tls
