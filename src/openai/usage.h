// Token usage of a reply, with its details and the request's cost.
//
// Counts follow the reply integer rule (any number, cut toward zero, saturating at the 32-bit
// range); costs are doubles, written as numbers or, when not finite, as "NaN", "Infinity" or
// "-Infinity". Keys are read and written in alphabetical order.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::openai {

struct PromptTokensDetails {
  std::optional<std::int32_t> cached_tokens;
  std::optional<std::int32_t> audio_tokens;

  core::json::Json to_json() const;
  static PromptTokensDetails from_json(const core::json::Json& value,
                                       const core::json::JsonPath& path = {});
  friend bool operator==(const PromptTokensDetails&, const PromptTokensDetails&) = default;
};

struct CompletionTokensDetails {
  std::optional<std::int32_t> reasoning_tokens;

  core::json::Json to_json() const;
  static CompletionTokensDetails from_json(const core::json::Json& value,
                                           const core::json::JsonPath& path = {});
  friend bool operator==(const CompletionTokensDetails&, const CompletionTokensDetails&) = default;
};

struct CostDetails {
  std::optional<double> upstream_inference_cost;

  core::json::Json to_json() const;
  static CostDetails from_json(const core::json::Json& value,
                               const core::json::JsonPath& path = {});
  friend bool operator==(const CostDetails&, const CostDetails&) = default;
};

struct CompletionUsage {
  std::int32_t completion_tokens = 0;
  std::optional<CompletionTokensDetails> completion_tokens_details;
  std::optional<double> cost;  // as OpenRouter reports it
  std::optional<CostDetails> cost_details;
  std::int32_t prompt_tokens = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::int32_t total_tokens = 0;

  core::json::Json to_json() const;
  // "Expected an object", "Missing 'completion_tokens' field", "Expected 'cost' to be a number",
  // "Missing 'prompt_tokens' field", "Missing 'total_tokens' field", and the details' errors.
  static CompletionUsage from_json(const core::json::Json& value,
                                   const core::json::JsonPath& path = {});
  friend bool operator==(const CompletionUsage&, const CompletionUsage&) = default;
};

}  // namespace tavik::openai
