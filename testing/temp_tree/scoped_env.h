// Sets an environment variable of the test process for one scope and puts the old state back
// afterwards. The process's children do not see it (they get the start-up environment); what
// does: lookups the process makes itself, such as its temporary directory and the search of a
// program on PATH.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace tavik_testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tavik_testing
