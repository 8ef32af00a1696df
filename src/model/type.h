// The provider type of a configured model: which protocol its endpoint speaks.
//
// There is one, the OpenAI-compatible chat-completions service, written "saas/openai". It is
// read from that exact string only; any other text fails with a message that names what was
// given, so a catalogue entry for a provider this program cannot talk to is refused at load
// time rather than at the first request.
#pragma once

#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::model {

class Type {
 public:
  enum Value { SaasOpenai };

  constexpr Type() = default;
  constexpr Type(Value value) : value_(value) {}  // NOLINT: a Type is its value

  constexpr Value value() const { return value_; }

  // Raises core::json::JsonDecodeError at `path`:
  // "@tarrowlang/tavik/model.Type::from_json: expected string" for a non-string (null too),
  // "...: unsupported SaaS provider '<rest>'" for another "saas/<rest>",
  // "...: unknown model type '<text>'" for any other text.
  static Type from_json(const core::json::Json& value, const core::json::JsonPath& path = {});

  // The JSON string "saas/openai".
  core::json::Json to_json() const;

  friend constexpr bool operator==(Type, Type) = default;

 private:
  Value value_ = SaasOpenai;
};

}  // namespace tavik::model
