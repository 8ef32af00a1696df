/*
 * Turns one catalogue entry from JSON into a Model and writes a Model out again with its key
 * masked. Required keys go through a lookup that raises when the key is absent; optional keys are
 * looked up directly, and their absence leaves the struct's default in place. Either way the value
 * goes to a decoder together with the key's own path, so a wrong type is reported at that key.
 */
#include "model/model.h"

#include "core/json/decode.h"

namespace tavik::model {

using core::json::Json;
using core::json::JsonPath;

namespace {

constexpr std::string_view kContext = "@tarrowlang/tavik/model.Model::from_json: ";

// Absence is reported at the object's path, as there is no value to point at. A present null is
// not absence: it is returned and then fails in the decoder, at the key's path.
const Json& required(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* field = core::json::find_field(object, key);
  if (field == nullptr) {
    core::json::fail(path, std::string(kContext) + "missing '" + std::string(key) + "' field");
  }
  return *field;
}

}  // namespace

Model Model::from_json(const Json& value, const JsonPath& path, Origin origin) {
  if (!value.is_object()) core::json::fail(path, std::string(kContext) + "expected object");
  Model m;
  m.origin = origin;
  // The order of these reads decides which error is reported when several keys are bad, so moving
  // one changes behaviour.
  m.name = core::json::decode_string(required(value, "name", path), path.key("name"));
  m.model_name =
      core::json::decode_string(required(value, "model_name", path), path.key("model_name"));
  m.model_type = Type::from_json(required(value, "model_type", path), path.key("model_type"));
  if (const Json* f = core::json::find_field(value, "api_key")) {
    m.api_key = core::json::decode_string(*f, path.key("api_key"));
  }
  if (const Json* f = core::json::find_field(value, "base_url")) {
    m.base_url = core::json::decode_string(*f, path.key("base_url"));
  }
  if (const Json* f = core::json::find_field(value, "description")) {
    m.description = core::json::decode_string(*f, path.key("description"));
  }
  if (const Json* f = core::json::find_field(value, "safe_zone_tokens")) {
    m.safe_zone_tokens = core::json::decode_int(*f, path.key("safe_zone_tokens"));
  }
  if (const Json* f = core::json::find_field(value, "supports_anthropic_prompt_caching")) {
    m.supports_anthropic_prompt_caching =
        core::json::decode_bool(*f, path.key("supports_anthropic_prompt_caching"));
  }
  return m;
}

Json Model::to_json() const {
  Json out = Json::object();
  // Keys come out in the order assigned here, and the tests compare that text exactly.
  out["name"] = name;
  if (description) out["description"] = *description;
  out["model_name"] = model_name;
  out["model_type"] = model_type.to_json();
  out["api_key"] = std::string(kMaskedKey);
  out["base_url"] = base_url;
  out["safe_zone_tokens"] = safe_zone_tokens;
  out["supports_anthropic_prompt_caching"] = supports_anthropic_prompt_caching;
  return out;
}

}  // namespace tavik::model
