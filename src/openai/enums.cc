/*
 * Maps chat enumerations to JSON strings and, for three of the four, back again. Both directions
 * rest on one rule: the position of a string in its table is the numeric value of the enumerator.
 * Writing is therefore an index into the table, and reading is a linear search that casts the
 * index found.
 */
#include "openai/enums.h"

#include <array>
#include <string>
#include <string_view>

#include "core/json/decode.h"

namespace tavik::openai {

using core::json::Json;
using core::json::JsonPath;

namespace {

// Entry order must match the declaration order of the enumerators, since nothing but position
// links the two.
constexpr std::array<std::string_view, 5> kFinishReasons = {"stop", "length", "tool_calls",
                                                            "content_filter", "function_call"};
constexpr std::array<std::string_view, 5> kServiceTiers = {"auto", "default", "flex", "scale",
                                                           "priority"};
constexpr std::array<std::string_view, 5> kRoles = {"developer", "system", "user", "assistant",
                                                    "tool"};
// Used for writing only, so a role does not survive a round trip: "user" is read as User and
// written as "User", which role_from_json rejects.
constexpr std::array<std::string_view, 5> kRoleNames = {"Developer", "System", "User", "Assistant",
                                                        "Tool"};

// E must number its cases from 0 without gaps, as index i becomes the value: "length" is found at
// 1 and gives Length.
template <class E, std::size_t N>
E read(const Json& value, const JsonPath& path, const std::array<std::string_view, N>& names,
       std::string_view unknown) {
  if (!value.is_string()) core::json::fail(path, "Expected a string");
  const std::string& s = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return static_cast<E>(i);
  }
  core::json::fail(path, std::string(unknown) + s);
}

}  // namespace

Json to_json(ChatCompletionChoiceFinishReason r) {
  return kFinishReasons[static_cast<std::size_t>(r)];
}

Json to_json(ChatCompletionServiceTier t) {
  return kServiceTiers[static_cast<std::size_t>(t)];
}

Json to_json(ChatCompletionRole r) {
  return kRoleNames[static_cast<std::size_t>(r)];
}

Json to_json(ChatCompletionMessageRole) {
  return "assistant";
}

ChatCompletionChoiceFinishReason finish_reason_from_json(const Json& value, const JsonPath& path) {
  return read<ChatCompletionChoiceFinishReason>(value, path, kFinishReasons,
                                                "Unknown finish reason: ");
}

ChatCompletionServiceTier service_tier_from_json(const Json& value, const JsonPath& path) {
  return read<ChatCompletionServiceTier>(value, path, kServiceTiers, "Unknown service tier: ");
}

ChatCompletionRole role_from_json(const Json& value, const JsonPath& path) {
  return read<ChatCompletionRole>(value, path, kRoles, "Unknown role: ");
}

}  // namespace tavik::openai
