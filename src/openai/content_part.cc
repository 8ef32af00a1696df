/*
 * Reads and writes a text content part and its optional cache marker. The part has two writers,
 * one building a Json value and one streaming, and both must keep the same keys in the same order.
 * Reading checks the type before the text and takes the marker last.
 */
#include "openai/content_part.h"

#include "openai/read_helpers.h"

namespace tavik::openai {

using core::json::Json;
using core::json::JsonPath;

// The parameter is unnamed because the enumeration has one value; a second would need a choice
// here and in cache_control_from_json.
Json to_json(CacheControl) {
  return {{"type", "ephemeral"}};
}

namespace {

// "Expected an object", "Missing 'type' field", "Unknown cache control type: <type>".
CacheControl cache_control_from_json(const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  const std::string type = detail::required_string(value, "type", path);
  if (type != "ephemeral") core::json::fail(path, "Unknown cache control type: " + type);
  return CacheControl::Ephemeral;
}

}  // namespace

Json ChatCompletionContentPartParam::to_json() const {
  Json out = {{"type", "text"}, {"text", text}};
  if (cache_control) out["cache_control"] = openai::to_json(*cache_control);
  return out;
}

void ChatCompletionContentPartParam::write_json(core::json::PrettyWriter& out) const {
  out.begin_object();
  out.key("type");
  out.string("text");
  out.key("text");
  out.string(text);
  if (cache_control) {
    out.key("cache_control");
    // The marker goes through to_json, so both writers take its form from one place.
    out.value(openai::to_json(*cache_control));
  }
  out.end_object();
}

ChatCompletionContentPartParam ChatCompletionContentPartParam::from_json(const Json& value,
                                                                         const JsonPath& path) {
  detail::expect_object(value, path);
  const std::string type = detail::required_string(value, "type", path);
  if (type != "text") core::json::fail(path, "Unknown content part type: " + type);
  ChatCompletionContentPartParam part;
  part.text = detail::required_string(value, "text", path);
  // A null marker counts as absent and leaves the part without a breakpoint.
  if (const Json* c = detail::present_field(value, "cache_control")) {
    part.cache_control = cache_control_from_json(*c, path.key("cache_control"));
  }
  return part;
}

ChatCompletionContentPartParam text_content_part(std::string text,
                                                 std::optional<CacheControl> cache_control) {
  return {std::move(text), cache_control};
}

}  // namespace tavik::openai
