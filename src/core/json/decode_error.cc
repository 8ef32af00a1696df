/*
 * Both forms give the path as a pointer, empty for the root; only the text form quotes the message
 * itself.
 */
#include "core/json/decode_error.h"

namespace core::json {

std::string JsonDecodeError::to_string() const {
  return "JsonDecodeError((" + path_.to_pointer() + ", " + core::quoted(message_) + "))";
}

nlohmann::ordered_json JsonDecodeError::to_json() const {
  return nlohmann::ordered_json::array(
      {"JsonDecodeError", nlohmann::ordered_json::array({path_.to_pointer(), message_})});
}

}  // namespace core::json
