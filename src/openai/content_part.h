// A content part of a chat message and its prompt-caching marker.
//
// A part is text with an optional cache marker; a part without marker carries no caching
// breakpoint. JSON: {"type": "text", "text": ..., "cache_control": {"type": "ephemeral"}?}.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/json/path.h"
#include "core/json/pretty_writer.h"

namespace tavik::openai {

// A prompt-caching breakpoint; the service learns of it through the JSON form only.
enum class CacheControl { Ephemeral };

// {"type": "ephemeral"}.
core::json::Json to_json(CacheControl c);

// The single case Text of the content-part union.
struct ChatCompletionContentPartParam {
  std::string text;
  std::optional<CacheControl> cache_control;

  core::json::Json to_json() const;
  // The same form streamed.
  void write_json(core::json::PrettyWriter& out) const;
  // "Expected an object", "Missing 'type' field", "Unknown content part type: <type>",
  // "Missing 'text' field", then the marker's errors at path/cache_control.
  static ChatCompletionContentPartParam from_json(const core::json::Json& value,
                                                  const core::json::JsonPath& path = {});

  friend bool operator==(const ChatCompletionContentPartParam&,
                         const ChatCompletionContentPartParam&) = default;
};

// A Text part.
ChatCompletionContentPartParam text_content_part(
    std::string text, std::optional<CacheControl> cache_control = std::nullopt);

}  // namespace tavik::openai
