/*
 * Supplies the two constant names of an error that has no fields.
 */
#include "async/timeout_error.h"

namespace async {

std::string TimeoutError::qualified_name() const {
  return "tarrowlang/async.TimeoutError.TimeoutError";
}

std::string TimeoutError::to_string() const {
  return "TimeoutError";
}

}  // namespace async
