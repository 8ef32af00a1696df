/*
 * Maps a JSON string to the one supported provider type and back. Reading narrows in steps, from
 * string to exact match to known prefix, and each step that fails has its own message.
 */
#include "model/type.h"

#include <string>
#include <string_view>

#include "core/json/decode.h"

namespace tavik::model {

namespace {

constexpr std::string_view kSaasOpenai = "saas/openai";
constexpr std::string_view kSaasPrefix = "saas/";
constexpr std::string_view kContext = "@tarrowlang/tavik/model.Type::from_json: ";

}  // namespace

Type Type::from_json(const core::json::Json& value, const core::json::JsonPath& path) {
  if (!value.is_string()) core::json::fail(path, std::string(kContext) + "expected string");
  const std::string& text = value.get_ref<const std::string&>();
  if (text == kSaasOpenai) return SaasOpenai;
  // Must follow the exact match, which shares this prefix. Text shorter than the prefix is no
  // problem: substr stops at the end and the comparison fails. For "saas/mistral" the message
  // quotes "mistral".
  if (std::string_view(text).substr(0, kSaasPrefix.size()) == kSaasPrefix) {
    core::json::fail(path, std::string(kContext) + "unsupported SaaS provider '" +
                               text.substr(kSaasPrefix.size()) + "'");
  }
  core::json::fail(path, std::string(kContext) + "unknown model type '" + text + "'");
}

core::json::Json Type::to_json() const {
  return std::string(kSaasOpenai);
}

}  // namespace tavik::model
