// A configured model: one entry of the model catalogue, naming an endpoint, the model
// identifier sent to it, its key and its token budget.
//
// Read from a catalogue element with the catalogue's own texts; null is a wrong type for every
// key, never "absent". Its JSON form never carries the key: "api_key" is always written as
// "****" (also when the key is empty), because that form is what logs and listings show.
// Whoever needs the key itself reads the `api_key` field. A consequence is that to_json is no
// way to write a catalogue back: the key of the written entry would be "****".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/json/path.h"
#include "model/type.h"

namespace tavik::model {

// The public OpenAI API, version 1, taken when an entry gives no "base_url".
inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";
// Pruning starts above this many tokens when an entry gives no "safe_zone_tokens".
inline constexpr std::int32_t kDefaultSafeZoneTokens = 128000;
// What every JSON form and record shows in place of a key.
inline constexpr std::string_view kMaskedKey = "****";

// Which catalogue file a model was read from. The project's file comes with the working
// directory, which may be a cloned repository, so its entries are outside input; the home
// file is the user's own.
enum class Origin { Project, Home };

struct Model {
  std::string name;
  std::optional<std::string> description;
  std::string model_name;
  Type model_type;
  std::string api_key;
  std::string base_url = std::string(kDefaultBaseUrl);
  std::int32_t safe_zone_tokens = kDefaultSafeZoneTokens;
  bool supports_anthropic_prompt_caching = false;
  // Not part of the JSON form. A model read on its own counts as outside input.
  Origin origin = Origin::Project;

  // Reads "name", "model_name", "model_type", "api_key", "base_url", "description",
  // "safe_zone_tokens" and "supports_anthropic_prompt_caching" in that order; the first
  // failure raises core::json::JsonDecodeError:
  // - not an object: "@tarrowlang/tavik/model.Model::from_json: expected object";
  // - a required key absent: "@tarrowlang/tavik/model.Model::from_json: missing '<key>' field"
  //   at the object's path;
  // - a value of the wrong type, at the key's path: "String::from_json: expected string",
  //   "Int::from_json: expected number", "Int::from_json: overflow",
  //   "Bool::from_json: expected boolean", or Type::from_json's texts.
  // Other keys are ignored. The result's origin is `origin`.
  static Model from_json(const core::json::Json& value, const core::json::JsonPath& path = {},
                         Origin origin = Origin::Project);

  // {"name", "description" (only when present), "model_name", "model_type", "api_key" (always
  // "****"), "base_url", "safe_zone_tokens", "supports_anthropic_prompt_caching"}.
  core::json::Json to_json() const;

  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace tavik::model
