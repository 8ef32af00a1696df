/*
 * Reads and writes the token counts and the cost of a reply. The helpers look a field up, check
 * its type and convert it; an absent optional field becomes nullopt, while one of the wrong type
 * fails. The writers leave out optionals that are not set but write the three required counts even
 * when they are zero.
 */
#include "openai/usage.h"

#include <string>

#include "core/json/write.h"
#include "openai/read_helpers.h"

namespace tavik::openai {

using core::json::Json;
using core::json::JsonPath;

namespace {

// The pointer refers into the object, so it must not outlive it; null means that the field is
// absent. The path stays that of the object, since the message itself names the key.
const Json* optional_number(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* v = detail::present_field(object, key);
  if (v != nullptr && !v->is_number()) {
    core::json::fail(path, "Expected '" + std::string(key) + "' to be a number");
  }
  return v;
}

std::optional<std::int32_t> optional_count(const Json& object, std::string_view key,
                                           const JsonPath& path) {
  const Json* v = optional_number(object, key, path);
  if (v == nullptr) return std::nullopt;
  // For example, 3000000000 becomes 2147483647 and 12.9 becomes 12.
  return detail::saturating_int(*v);
}

std::optional<double> optional_double(const Json& object, std::string_view key,
                                      const JsonPath& path) {
  const Json* v = optional_number(object, key, path);
  if (v == nullptr) return std::nullopt;
  return v->get<double>();
}

// T needs a static from_json that takes a value and a path. The key is added to the path here, so
// an error inside the record points at the record and not at its parent.
template <class T>
std::optional<T> optional_record(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* v = detail::present_field(object, key);
  if (v == nullptr) return std::nullopt;
  return T::from_json(*v, path.key(key));
}

}  // namespace

Json PromptTokensDetails::to_json() const {
  // Starting from an empty object makes a record without counts come out as {}.
  Json out = Json::object();
  if (cached_tokens) out["cached_tokens"] = *cached_tokens;
  if (audio_tokens) out["audio_tokens"] = *audio_tokens;
  return out;
}

PromptTokensDetails PromptTokensDetails::from_json(const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  PromptTokensDetails d;
  d.cached_tokens = optional_count(value, "cached_tokens", path);
  d.audio_tokens = optional_count(value, "audio_tokens", path);
  return d;
}

Json CompletionTokensDetails::to_json() const {
  Json out = Json::object();
  if (reasoning_tokens) out["reasoning_tokens"] = *reasoning_tokens;
  return out;
}

CompletionTokensDetails CompletionTokensDetails::from_json(const Json& value,
                                                           const JsonPath& path) {
  detail::expect_object(value, path);
  return {optional_count(value, "reasoning_tokens", path)};
}

Json CostDetails::to_json() const {
  Json out = Json::object();
  if (upstream_inference_cost) {
    // JSON has no literal for NaN or infinity, so a cost that is not finite is written as a name.
    out["upstream_inference_cost"] = core::json::number_or_name(*upstream_inference_cost);
  }
  return out;
}

CostDetails CostDetails::from_json(const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  return {optional_double(value, "upstream_inference_cost", path)};
}

Json CompletionUsage::to_json() const {
  Json out = Json::object();
  out["completion_tokens"] = completion_tokens;
  // Details that are present but hold nothing are still written, as {}, and so stay distinct from
  // absent ones.
  if (completion_tokens_details) {
    out["completion_tokens_details"] = completion_tokens_details->to_json();
  }
  if (cost) out["cost"] = core::json::number_or_name(*cost);
  if (cost_details) out["cost_details"] = cost_details->to_json();
  out["prompt_tokens"] = prompt_tokens;
  if (prompt_tokens_details) out["prompt_tokens_details"] = prompt_tokens_details->to_json();
  out["total_tokens"] = total_tokens;
  return out;
}

CompletionUsage CompletionUsage::from_json(const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  CompletionUsage u;
  u.completion_tokens = detail::required_int(value, "completion_tokens", path);
  u.completion_tokens_details =
      optional_record<CompletionTokensDetails>(value, "completion_tokens_details", path);
  u.cost = optional_double(value, "cost", path);
  u.cost_details = optional_record<CostDetails>(value, "cost_details", path);
  u.prompt_tokens = detail::required_int(value, "prompt_tokens", path);
  u.prompt_tokens_details =
      optional_record<PromptTokensDetails>(value, "prompt_tokens_details", path);
  // The total is taken as sent; it is neither computed from nor compared with the other two
  // counts.
  u.total_tokens = detail::required_int(value, "total_tokens", path);
  return u;
}

}  // namespace tavik::openai
