/*
 * Converts a reply of the model service between JSON and plain structs. Reading walks down from
 * the reply to its choices, messages and token log-probabilities, and nested readers receive the
 * path extended by their key, so an error names its place, such as /choices/0/message. The first
 * failure ends the whole read, which makes the order of the reading steps visible in the error.
 * Writing mirrors this and leaves out unset optionals, while to_param turns a received message
 * into one for the conversation.
 */
#include "openai/completion.h"

#include "core/json/decode.h"
#include "core/json/write.h"
#include "openai/read_helpers.h"
#include "openai/reply_fields.h"

namespace tavik::openai {

using core::json::Json;
using core::json::JsonPath;

namespace {

// Starting from an explicit array makes an empty vector come out as [], so a message without calls
// still writes "tool_calls":[].
template <class T>
Json array_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(item.to_json());
  return out;
}

Json bytes_json(const std::vector<std::int32_t>& bytes) {
  Json out = Json::array();
  for (std::int32_t b : bytes) out.push_back(b);
  return out;
}

// A value of the wrong type gets the same text as an absent key, and the error carries the path of
// the enclosing object, not of the key. The dereference at the end relies on fail not returning.
double required_double(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* v = detail::field(object, key);
  if (v == nullptr || !v->is_number()) core::json::fail(path, detail::missing(key));
  return v->get<double>();
}

// Null and an absent key both give nullopt. Elements do not follow the saturating reply rule: in
// [1.5,2147483648] the first is accepted and the second fails as an overflow at bytes/1.
std::optional<std::vector<std::int32_t>> optional_bytes(const Json& object, const JsonPath& path) {
  const Json* v = detail::present_field(object, "bytes");
  if (v == nullptr) return std::nullopt;
  return core::json::decode_array(*v, path.key("bytes"), core::json::decode_int);
}

}  // namespace

Json ChatCompletionTopLogprob::to_json() const {
  Json out = Json::object();
  out["token"] = token;
  out["logprob"] = core::json::number_or_name(logprob);
  if (bytes) out["bytes"] = bytes_json(*bytes);
  return out;
}

ChatCompletionTopLogprob ChatCompletionTopLogprob::from_json(const Json& value,
                                                             const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionTopLogprob t;
  t.token = detail::required_string(value, "token", path);
  t.logprob = required_double(value, "logprob", path);
  t.bytes = optional_bytes(value, path);
  return t;
}

Json ChatCompletionTokenLogprob::to_json() const {
  Json out = Json::object();
  out["token"] = token;
  out["logprob"] = core::json::number_or_name(logprob);
  if (bytes) out["bytes"] = bytes_json(*bytes);
  out["top_logprobs"] = array_json(top_logprobs);
  return out;
}

ChatCompletionTokenLogprob ChatCompletionTokenLogprob::from_json(const Json& value,
                                                                 const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionTokenLogprob t;
  t.token = detail::required_string(value, "token", path);
  t.logprob = required_double(value, "logprob", path);
  t.bytes = optional_bytes(value, path);
  // An empty array is accepted, but an absent key fails, after token, logprob and bytes have been
  // read.
  const Json& top = detail::required_field(value, "top_logprobs", path);
  t.top_logprobs =
      core::json::decode_array(top, path.key("top_logprobs"), ChatCompletionTopLogprob::from_json);
  return t;
}

Json ChatCompletionChoiceLogprobs::to_json() const {
  Json out = Json::object();
  if (content) out["content"] = array_json(*content);
  if (refusal) out["refusal"] = array_json(*refusal);
  return out;
}

ChatCompletionChoiceLogprobs ChatCompletionChoiceLogprobs::from_json(const Json& value,
                                                                     const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionChoiceLogprobs l;
  // Content is read first, so its error wins when both lists are bad. Wrapping the key in a
  // string_view makes the choice of target compare text, not pointers.
  for (const char* key : {"content", "refusal"}) {
    const Json* v = detail::present_field(value, key);
    if (v == nullptr) continue;
    auto tokens =
        core::json::decode_array(*v, path.key(key), ChatCompletionTokenLogprob::from_json);
    (std::string_view(key) == "content" ? l.content : l.refusal) = std::move(tokens);
  }
  return l;
}

ChatCompletionMessageParam ChatCompletionMessage::to_param() const {
  ContentParts parts;
  if (content) parts.push_back(text_content_part(*content));
  // The initializer is positional: the nullopt in second place leaves the name unset and must move
  // if the fields of Assistant are reordered.
  ChatCompletionMessageParam::Assistant m{std::move(parts), std::nullopt, tool_calls,
                                          function_call};
  return {std::move(m)};
}

Json ChatCompletionMessage::to_json() const {
  Json out = Json::object();
  if (content) out["content"] = *content;
  if (refusal) out["refusal"] = *refusal;
  // The qualifier is needed because a plain to_json would find the member function, which hides
  // the namespace's overloads.
  out["role"] = openai::to_json(role);
  out["tool_calls"] = array_json(tool_calls);
  if (function_call) out["function_call"] = function_call->to_json();
  return out;
}

ChatCompletionMessage ChatCompletionMessage::from_json(const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionMessage m;
  m.content = detail::optional_text(value, "content", path);
  m.refusal = detail::optional_text(value, "refusal", path);
  // Looked up with field, not present_field: an absent key leaves the vector empty, but an
  // explicit null reaches decode_array and fails. For function_call below, null counts as absent.
  if (const Json* calls = detail::field(value, "tool_calls")) {
    m.tool_calls = core::json::decode_array(*calls, path.key("tool_calls"),
                                            ChatCompletionMessageToolCall::from_json);
  }
  if (const Json* f = detail::present_field(value, "function_call")) {
    m.function_call = ChatCompletionMessageFunctionCall::from_json(*f, path.key("function_call"));
  }
  return m;
}

Json ChatCompletionChoice::to_json() const {
  Json out = Json::object();
  out["index"] = index;
  out["message"] = message.to_json();
  if (finish_reason) out["finish_reason"] = openai::to_json(*finish_reason);
  if (logprobs) out["logprobs"] = logprobs->to_json();
  return out;
}

ChatCompletionChoice ChatCompletionChoice::from_json(const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionChoice c;
  if (const Json* r = detail::present_field(value, "finish_reason")) {
    c.finish_reason = finish_reason_from_json(*r, path.key("finish_reason"));
  }
  c.index = detail::required_int(value, "index", path);
  const Json& m = detail::required_field(value, "message", path);
  c.message = ChatCompletionMessage::from_json(m, path.key("message"));
  if (const Json* l = detail::present_field(value, "logprobs")) {
    c.logprobs = ChatCompletionChoiceLogprobs::from_json(*l, path.key("logprobs"));
  }
  return c;
}

Json ChatCompletion::to_json() const {
  Json out = Json::object();
  detail::write_reply_fields(*this, out);
  return out;
}

ChatCompletion ChatCompletion::from_json(const Json& value, const JsonPath& path) {
  ChatCompletion c;
  // The check that the value is an object happens inside this call; the other readers here make it
  // themselves.
  detail::read_reply_fields(c, value, path);
  return c;
}

}  // namespace tavik::openai
