/*
 * Supplies the fixed texts of an error that carries no state of its own.
 */
#include "async/http/body_too_large.h"

namespace async::http {

std::string BodyTooLarge::qualified_name() const {
  return "tarrowlang/async/http.BodyTooLarge.BodyTooLarge";
}

std::string BodyTooLarge::to_string() const {
  return "BodyTooLarge";
}

}  // namespace async::http
