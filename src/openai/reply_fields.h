// The fields that a whole reply (`ChatCompletion`) and a stream chunk (`ChatCompletionChunk`)
// share, read and written once, in the order of their JSON forms: "id", "choices", "created",
// "model", then "usage", "system_fingerprint" and "service_tier" when present.
#pragma once

#include "core/json/decode.h"
#include "openai/enums.h"
#include "openai/read_helpers.h"
#include "openai/usage.h"

namespace tavik::openai::detail {

template <class Reply>
void write_reply_fields(const Reply& reply, Json& out) {
  out["id"] = reply.id;
  Json choices = Json::array();
  for (const auto& c : reply.choices) choices.push_back(c.to_json());
  out["choices"] = std::move(choices);
  out["created"] = reply.created;
  out["model"] = reply.model;
  if (reply.usage) out["usage"] = reply.usage->to_json();
  if (reply.system_fingerprint) out["system_fingerprint"] = *reply.system_fingerprint;
  if (reply.service_tier) out["service_tier"] = openai::to_json(*reply.service_tier);
}

// Expects `value` to be an object; raises JsonDecodeError on the first bad field.
template <class Reply>
void read_reply_fields(Reply& reply, const Json& value, const JsonPath& path) {
  using Choice = typename decltype(reply.choices)::value_type;
  expect_object(value, path);
  reply.id = required_string(value, "id", path);
  const Json* choices = field(value, "choices");
  if (choices == nullptr) core::json::fail(path, missing("choices"));
  reply.choices = core::json::decode_array(*choices, path.key("choices"), Choice::from_json);
  reply.created = required_int(value, "created", path);
  reply.model = required_string(value, "model", path);
  if (const Json* u = present_field(value, "usage")) {
    reply.usage = CompletionUsage::from_json(*u, path.key("usage"));
  }
  reply.system_fingerprint = optional_string(value, "system_fingerprint", path);
  if (const Json* t = present_field(value, "service_tier")) {
    reply.service_tier = service_tier_from_json(*t, path.key("service_tier"));
  }
}

}  // namespace tavik::openai::detail
