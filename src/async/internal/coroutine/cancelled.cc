/*
 * Shares one `Cancelled` exception object between raises, and recognises cancellation errors by
 * pointer first and by type otherwise.
 */
#include "async/internal/coroutine/cancelled.h"

namespace async::internal::coroutine {

std::string Cancelled::qualified_name() const {
  return "tarrowlang/async/internal/coroutine.Cancelled.Cancelled";
}

std::string Cancelled::to_string() const {
  return "Cancelled";
}

const std::exception_ptr& cancelled_instance() {
  // Allocated once and never deleted, so the returned reference stays valid even during process
  // exit.
  static const std::exception_ptr* instance =
      new std::exception_ptr(std::make_exception_ptr(Cancelled()));
  return *instance;
}

void raise_cancelled() {
  std::rethrow_exception(cancelled_instance());
}

bool is_cancelled_error(const std::exception_ptr& error) {
  if (!error) return false;
  if (error == cancelled_instance()) return true;
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace async::internal::coroutine
