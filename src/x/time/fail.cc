/*
 * Throws the calendar's failures, putting the directory in front of the bare file name it
 * receives.
 */
#include "x/time/fail.h"

#include <string>

#include "core/error.h"

namespace x::time {

void fail(std::string_view message, const char* file, int line) {
  throw core::Failure("x/time/" + std::string(file) + ":" + std::to_string(line) +
                      " FAILED: " + std::string(message));
}

}  // namespace x::time
