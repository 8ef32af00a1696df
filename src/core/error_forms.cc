#include "core/error_forms.h"

namespace core {

ErrorValue error_value(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    // The exception object lives as long as an exception_ptr to it, so the value keeps one.
    auto holder = std::make_shared<const std::exception_ptr>(error);
    return ErrorValue(holder, &e);
  } catch (const std::exception& e) {
    return std::make_shared<const Failure>(e.what());
  } catch (...) {
    return std::make_shared<const Failure>("unknown exception");
  }
}

std::string error_text(const std::exception_ptr& error) {
  return error_value(error)->to_string();
}

nlohmann::ordered_json error_json(const std::exception_ptr& error) {
  return error_value(error)->to_json();
}

void error_output(const std::exception_ptr& error, std::string& sink) {
  sink += error_text(error);
}

}  // namespace core
