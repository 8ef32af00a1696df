/*
 * Turns an event into what the log needs: its kind, looked up in a table by the variant's index,
 * and its JSON fields, built by a visitor with one overload per case. Both follow the order and
 * the set of cases in Event, so a new case needs a row at the same position and an overload here.
 */
#include "agent/event.h"

#include <array>

#include "core/json/parse.h"

namespace tavik::agent {

using core::json::Json;

namespace {

// One row per case, in the order of the cases.
constexpr std::array<RecordKind, std::variant_size_v<Event>> kKinds = {{
    {.name = "PreConversation"},
    {.name = "PostConversation"},
    {.name = "MessageAdded", .streamed = true},
    {.name = "ToolAdded"},
    {.name = "PreToolCall"},
    {.name = "PostToolCall", .streamed = true},
    {.name = "TokenCounted"},
    {.name = "ContextPruned"},
    {.name = "RequestCompleted", .streamed = true},
}};

// The two keys that open both tool call records; the callers append theirs after them, which fixes
// the key order.
Json call_fields(const openai::ChatCompletionMessageToolCall& call) {
  return Json{{"tool_call", call.to_json()}, {"name", call.function.name}};
}

struct Fields {
  // An empty object still yields a record, unlike the nullopt that ContextPruned can return.
  std::optional<Json> operator()(const PreConversation&) const { return Json::object(); }
  std::optional<Json> operator()(const PostConversation&) const { return Json::object(); }
  std::optional<Json> operator()(const MessageAdded& e) const {
    return Json{{"message", e.message.to_json()}};
  }
  std::optional<Json> operator()(const ToolAdded& e) const {
    return Json{{"tool",
                 {{"name", e.declaration->name},
                  {"description", e.declaration->description},
                  {"schema", e.declaration->parameters}}}};
  }
  std::optional<Json> operator()(const PreToolCall& e) const {
    Json out = call_fields(e.tool_call);
    const std::optional<std::string>& arguments = e.tool_call.function.arguments;
    if (!arguments) return out;
    try {
      out["args"] = core::json::parse(*arguments);
    } catch (const core::Error& error) {
      // The array marks text that could not be parsed: {bad is logged as ["{bad"], with the
      // reader's error beside it.
      out["args"] = Json::array({*arguments});
      out["error"] = error.to_json();
    }
    return out;
  }
  std::optional<Json> operator()(const PostToolCall& e) const {
    Json out = call_fields(e.tool_call);
    if (const Json* result = std::get_if<Json>(&e.outcome)) {
      out["result"] = *result;
    } else {
      out["error"] = std::get<core::ErrorValue>(e.outcome)->to_json();
    }
    out["text"] = e.text;
    return out;
  }
  std::optional<Json> operator()(const TokenCounted& e) const {
    return Json{{"token_count", e.token_count}};
  }
  std::optional<Json> operator()(const ContextPruned& e) const {
    if (e.origin_token_count == e.pruned_token_count) return std::nullopt;
    return Json{{"origin_token_count", e.origin_token_count},
                {"pruned_token_count", e.pruned_token_count}};
  }
  std::optional<Json> operator()(const RequestCompleted& e) const {
    Json usage = e.usage ? Json::array({e.usage->to_json()}) : Json(nullptr);
    return Json{{"usage", std::move(usage)}, {"message", e.message.to_json()}};
  }
};

}  // namespace

// The reference points into the static table, so it outlives the event.
const RecordKind& event_kind(const Event& event) {
  return kKinds[event.index()];
}

// Returns the same row that event_kind gives for that case, so the two can be compared by address.
const RecordKind* find_event_kind(std::string_view name) {
  for (const RecordKind& kind : kKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::string_view event_name(const Event& event) {
  return event_kind(event).name;
}

std::optional<Json> event_fields(const Event& event) {
  return std::visit(Fields{}, event);
}

}  // namespace tavik::agent
