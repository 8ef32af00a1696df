/*
 * Converts streamed chunks between JSON and the chunk types, level by level: a chunk holds
 * choices, a choice its delta, and a delta pieces of text or of tool calls. Each `from_json` hands
 * the part below it a path extended by the key, so that an error can name the place where decoding
 * failed. Each `to_json` leaves out optional values that are not set. A failure at a lower level
 * leaves the outermost `from_json` as an exception, so no half-read chunk is returned.
 */
#include "openai/chunk.h"

#include "core/json/decode.h"
#include "openai/read_helpers.h"
#include "openai/reply_fields.h"

namespace tavik::openai {

using core::json::Json;
using core::json::JsonPath;

Json ChatCompletionChunkChoiceDeltaToolCallFunction::to_json() const {
  Json out = Json::object();
  if (arguments) out["arguments"] = *arguments;
  if (name) out["name"] = *name;
  return out;
}

// Both fields are optional, so an empty object is a valid piece; a value that is not an object
// fails.
ChatCompletionChunkChoiceDeltaToolCallFunction
ChatCompletionChunkChoiceDeltaToolCallFunction::from_json(const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionChunkChoiceDeltaToolCallFunction f;
  f.arguments = detail::optional_string(value, "arguments", path);
  f.name = detail::optional_string(value, "name", path);
  return f;
}

Json ChatCompletionChunkChoiceDeltaToolCall::to_json() const {
  Json out = Json::object();
  out["index"] = index;
  if (id) out["id"] = *id;
  // Written even when it holds nothing, as {}, because `from_json` requires the key.
  out["function"] = function.to_json();
  return out;
}

ChatCompletionChunkChoiceDeltaToolCall ChatCompletionChunkChoiceDeltaToolCall::from_json(
    const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionChunkChoiceDeltaToolCall c;
  c.index = detail::required_int(value, "index", path);
  c.id = detail::optional_string(value, "id", path);
  const Json& f = detail::required_field(value, "function", path);
  c.function = ChatCompletionChunkChoiceDeltaToolCallFunction::from_json(f, path.key("function"));
  return c;
}

Json ChatCompletionChunkChoiceDelta::to_json() const {
  Json out = Json::object();
  if (content) out["content"] = *content;
  if (refusal) out["refusal"] = *refusal;
  // The qualifier is needed: inside this member an unqualified `to_json` would find the member
  // itself and not the free function for enums.
  if (role) out["role"] = openai::to_json(*role);
  // A list that is present but empty is written as [], which keeps it distinct from an absent one.
  if (tool_calls) {
    Json calls = Json::array();
    for (const auto& call : *tool_calls) calls.push_back(call.to_json());
    out["tool_calls"] = std::move(calls);
  }
  return out;
}

ChatCompletionChunkChoiceDelta ChatCompletionChunkChoiceDelta::from_json(const Json& value,
                                                                         const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionChunkChoiceDelta d;
  d.content = detail::optional_text(value, "content", path);
  d.refusal = detail::optional_text(value, "refusal", path);
  // `field` reports only absence as missing, so a null role goes on to `role_from_json` and fails
  // there.
  if (const Json* r = detail::field(value, "role")) d.role = role_from_json(*r, path.key("role"));
  if (const Json* calls = detail::field(value, "tool_calls")) {
    d.tool_calls = core::json::decode_array(*calls, path.key("tool_calls"),
                                            ChatCompletionChunkChoiceDeltaToolCall::from_json);
  }
  return d;
}

Json ChatCompletionChunkChoice::to_json() const {
  Json out = Json::object();
  out["index"] = index;
  out["delta"] = delta.to_json();
  if (finish_reason) out["finish_reason"] = openai::to_json(*finish_reason);
  return out;
}

ChatCompletionChunkChoice ChatCompletionChunkChoice::from_json(const Json& value,
                                                               const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionChunkChoice c;
  c.index = detail::required_int(value, "index", path);
  const Json& d = detail::required_field(value, "delta", path);
  c.delta = ChatCompletionChunkChoiceDelta::from_json(d, path.key("delta"));
  // Looked up differently from the delta's role, because streams of this format commonly send a
  // null "finish_reason" until the choice ends.
  if (const Json* r = detail::present_field(value, "finish_reason")) {
    c.finish_reason = finish_reason_from_json(*r, path.key("finish_reason"));
  }
  return c;
}

Json OpenRouterErrorResponse::to_json() const {
  Json out = Json::object();
  out["code"] = code;
  out["message"] = message;
  out["metadata"] = metadata;
  return out;
}

OpenRouterErrorResponse OpenRouterErrorResponse::from_json(const Json& value,
                                                           const JsonPath& path) {
  detail::expect_object(value, path);
  OpenRouterErrorResponse e;
  e.code = detail::required_int(value, "code", path);
  e.message = detail::required_string(value, "message", path);
  // The key must be there, but its value is not checked, so a null or a nested object is kept as
  // it came.
  const Json& metadata = detail::required_field(value, "metadata", path);
  e.metadata = metadata;
  return e;
}

Json ChatCompletionChunk::to_json() const {
  Json out = Json::object();
  detail::write_reply_fields(*this, out);
  if (error) out["error"] = error->to_json();
  return out;
}

// The fields of an ordinary reply go through the shared helper; only `error` is handled here.
ChatCompletionChunk ChatCompletionChunk::from_json(const Json& value, const JsonPath& path) {
  ChatCompletionChunk c;
  detail::read_reply_fields(c, value, path);
  // An error object is stored and not raised, so the chunk goes on to the caller like the others.
  // A malformed one, for example without "code", fails the whole chunk.
  if (const Json* e = detail::present_field(value, "error")) {
    c.error = OpenRouterErrorResponse::from_json(*e, path.key("error"));
  }
  return c;
}

}  // namespace tavik::openai
