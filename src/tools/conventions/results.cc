/*
 * Assembles a case's JSON array, name first, and lets null and ordinary errors return quietly, so
 * that only a cancellation is thrown on.
 */
#include "tools/conventions/results.h"

#include "async/cancelled.h"

namespace tavik::tools::conventions {

core::json::Json case_json(std::string_view name, core::json::Json fields) {
  core::json::Json out = core::json::Json::array();
  out.push_back(std::string(name));
  out.push_back(std::move(fields));
  return out;
}

void rethrow_if_cancelled(const std::exception_ptr& error) {
  if (error && async::is_cancelled_error(error)) std::rethrow_exception(error);
}

}  // namespace tavik::tools::conventions
