/*
 * Builds a text such as "cmd/daemon/x.cc:12 FAILED: reason" and throws it as a core::Failure.
 */
#include "cmd/daemon/fail.h"

#include <string>

#include "core/error.h"

namespace tavik::cmd::daemon {

void fail(std::string_view message, const char* file, int line) {
  throw core::Failure("cmd/daemon/" + std::string(file) + ":" + std::to_string(line) +
                      " FAILED: " + std::string(message));
}

}  // namespace tavik::cmd::daemon
