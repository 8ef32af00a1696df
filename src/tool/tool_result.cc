#include "tool/tool_result.h"

namespace tavik::tool {

ErrorValue error_value(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& e) {
    // The exception object lives as long as an exception_ptr to it, so the value keeps one.
    auto holder = std::make_shared<const std::exception_ptr>(error);
    return ErrorValue(holder, &e);
  } catch (const std::exception& e) {
    return std::make_shared<const core::Failure>(e.what());
  } catch (...) {
    return std::make_shared<const core::Failure>("unknown exception");
  }
}

}  // namespace tavik::tool
