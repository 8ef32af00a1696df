// The bare errno error of the calls made directly on the loop thread, and the errno values
// the program compares against.
//
// `Errno` carries nothing but the number the platform returned; unlike OSError it names no
// operation, so callers that need context add it themselves. Its text is the platform's
// message for the number, or "Errno(<n>)" when the platform has none; its JSON is that same
// text as a string.
//
// The namespace is `errno_` because `errno` is a macro of the C library.
#pragma once

#include <cerrno>
#include <string>

#include "core/error.h"

namespace tavik::internal::errno_ {

// Code compares errno values against these, never against literals.
inline constexpr int eexist = EEXIST;
inline constexpr int enametoolong = ENAMETOOLONG;

class Errno : public core::Error {
 public:
  explicit Errno(int number) : number_(number) {}

  int number() const { return number_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/errno.Errno.Errno";
  }
  std::string to_string() const override;
  nlohmann::ordered_json to_json() const override { return to_string(); }

 private:
  int number_;
};

}  // namespace tavik::internal::errno_
