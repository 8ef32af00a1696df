// `Cancelled`: the error of cancellation.
//
// Raised by the scheduler at the current or next unshielded suspension point of a cancelled
// coroutine. It has no payload; its text form is "Cancelled".
#pragma once

#include <exception>
#include <string>

#include "core/error.h"

namespace async::internal::coroutine {

class Cancelled : public core::Error {
 public:
  std::string qualified_name() const override;
  std::string to_string() const override;
};

// The one shared instance that the runtime raises.
const std::exception_ptr& cancelled_instance();

// Raises the shared instance.
[[noreturn]] void raise_cancelled();

// True when the error is a `Cancelled` (cheap for the shared instance).
bool is_cancelled_error(const std::exception_ptr& error);

}  // namespace async::internal::coroutine

namespace async {
using internal::coroutine::Cancelled;
}  // namespace async
