// What an agent reports as it works: nine events, each logged at Info with its name as "msg".
//
// The log records are what the event stream forwards to the browser (the kinds marked
// `streamed`: MessageAdded, PostToolCall and RequestCompleted), so `event_fields` gives each
// record's own fields key by key:
//   PreConversation, PostConversation: none.
//   MessageAdded: "message".
//   ToolAdded: "tool" {"name", "description", "schema"}.
//   PreToolCall: "tool_call", "name", then from the arguments text: nothing when it is absent;
//     "args" with the parsed value when it is JSON; else "args" [the raw text] and "error"
//     (the JSON reader's error in its JSON form).
//   PostToolCall: "tool_call", "name", "result" (success) or "error" (the error's JSON form),
//     then "text".
//   TokenCounted: "token_count".
//   ContextPruned: "origin_token_count", "pruned_token_count"; no record when they are equal.
//   RequestCompleted: "usage" (null, or [the usage]), "message" (the reply).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error_forms.h"
#include "core/json/json.h"
#include "openai/completion.h"
#include "openai/message_param.h"
#include "openai/tool_call.h"
#include "openai/usage.h"
#include "tool/tool_desc.h"
#include "tool/tool_result.h"

namespace tavik::agent {

struct PreConversation {};
struct PostConversation {};
struct MessageAdded {
  openai::ChatCompletionMessageParam message;
};
struct ToolAdded {
  std::shared_ptr<const tool::ToolDesc> declaration;
};
struct PreToolCall {
  openai::ChatCompletionMessageToolCall tool_call;
};
struct PostToolCall {
  openai::ChatCompletionMessageToolCall tool_call;
  // The tool's JSON value, or the error of its failure.
  std::variant<core::json::Json, core::ErrorValue> outcome;
  // What the model receives.
  std::string text;
};
struct TokenCounted {
  std::int64_t token_count = 0;
};
struct ContextPruned {
  std::int64_t origin_token_count = 0;
  std::int64_t pruned_token_count = 0;
};
struct RequestCompleted {
  std::optional<openai::CompletionUsage> usage;
  openai::ChatCompletionMessage message;
};

using Event = std::variant<PreConversation, PostConversation, MessageAdded, ToolAdded, PreToolCall,
                           PostToolCall, TokenCounted, ContextPruned, RequestCompleted>;

// A kind of record in the server's log: its "msg", and whether the event stream sends it to
// the page (cmd/server/event_stream.h). What follows a conversation is streamed: a message
// added, a tool call's outcome, a reply, and from the server's message pump a run that failed;
// the bookkeeping (a run's start and end, tools registered, token counts) stays in the log.
struct RecordKind {
  std::string_view name;
  bool streamed = false;
};

// The kind of the event's case.
const RecordKind& event_kind(const Event& event);

// The kind of the event named `name` (exact text), or null when no event has that name.
const RecordKind* find_event_kind(std::string_view name);

// "PreConversation", "PostConversation", "MessageAdded", ...: the case's name.
std::string_view event_name(const Event& event);

// The fields of the event's record, or nothing when the event writes no record.
std::optional<core::json::Json> event_fields(const Event& event);

}  // namespace tavik::agent
