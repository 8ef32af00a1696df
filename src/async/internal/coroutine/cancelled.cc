#include "async/internal/coroutine/cancelled.h"

namespace async::internal::coroutine {

std::string Cancelled::qualified_name() const {
  return "tarrowlang/async/internal/coroutine.Cancelled.Cancelled";
}

std::string Cancelled::to_string() const {
  return "Cancelled";
}

bool is_cancelled_error(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace async::internal::coroutine
