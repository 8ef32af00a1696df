/*
 * Writes, streams and reads chat messages as JSON, and builds the part lists they hold. to_json
 * and write_json are parallel: both pick the variant case and emit the same keys in the same
 * order, so a change to one needs the same change in the other. from_json checks the role first,
 * then the content, then the fields of that role, and raises the first error met in that order.
 */
#include "openai/message_param.h"

#include "openai/read_helpers.h"

namespace tavik::openai {

using core::json::Json;
using core::json::JsonPath;

namespace {

// An empty list gives [], which tool messages need because their "content" key is always written.
Json parts_array(const ContentParts& parts) {
  Json out = Json::array();
  for (const auto& part : parts) out.push_back(part.to_json());
  return out;
}

// The content rule of system, user and assistant messages.
void write_content(Json& out, const ContentParts& parts) {
  if (parts.empty()) return;
  // A marked part cannot shrink to a string without losing its cache_control. One plain part "a"
  // gives "a"; a marked "a", or "a" and "b", gives an array.
  if (parts.size() == 1 && !parts[0].cache_control) {
    out["content"] = parts[0].text;
  } else {
    out["content"] = parts_array(parts);
  }
}

void stream_parts(core::json::PrettyWriter& out, const ContentParts& parts) {
  out.begin_array();
  for (const auto& part : parts) part.write_json(out);
  out.end_array();
}

// The content rule, streamed.
void stream_content(core::json::PrettyWriter& out, const ContentParts& parts) {
  // Has to come before the key is sent, or the key would be left without a value.
  if (parts.empty()) return;
  out.key("content");
  if (parts.size() == 1 && !parts[0].cache_control) {
    out.string(parts[0].text);
  } else {
    stream_parts(out, parts);
  }
}

void stream_name(core::json::PrettyWriter& out, const std::optional<std::string>& name) {
  if (!name) return;
  out.key("name");
  out.string(*name);
}

// A "content" of the wrong kind is reported at the message's own path, while a bad element is
// reported at its index, such as /content/0.
ContentParts read_content(const Json& object, const JsonPath& path) {
  const Json& content = detail::required_field(object, "content", path);
  // A string becomes one unmarked part even when empty, so "" is written back as "" and is not
  // dropped like an empty array.
  if (content.is_string()) return {text_content_part(content.get<std::string>())};
  if (!content.is_array()) {
    core::json::fail(path, "Expected 'content' to be a string or array");
  }
  return core::json::decode_array(content, path.key("content"),
                                  ChatCompletionContentPartParam::from_json);
}

std::optional<std::string> read_name(const Json& object, const JsonPath& path) {
  const Json* name = detail::present_field(object, "name");
  if (name == nullptr) return std::nullopt;
  if (!name->is_string()) core::json::fail(path, "Expected 'name' to be a string");
  return name->get<std::string>();
}

}  // namespace

const ContentParts& ChatCompletionMessageParam::content() const {
  // Compiles only while every case has a `content` member. The reference points into this message,
  // so it must not outlive the message or a change of its case.
  return std::visit([](const auto& m) -> const ContentParts& { return m.content; }, value);
}

Json ChatCompletionMessageParam::to_json() const {
  Json out = Json::object();
  if (const auto* m = std::get_if<System>(&value)) {
    out["role"] = "system";
    write_content(out, m->content);
    if (m->name) out["name"] = *m->name;
  } else if (const auto* m = std::get_if<User>(&value)) {
    out["role"] = "user";
    write_content(out, m->content);
    if (m->name) out["name"] = *m->name;
  } else if (const auto* m = std::get_if<Assistant>(&value)) {
    out["role"] = "assistant";
    Json calls = Json::array();
    for (const auto& call : m->tool_calls) calls.push_back(call.to_json());
    // Written even when empty, because from_json requires the key for assistant messages.
    out["tool_calls"] = std::move(calls);
    write_content(out, m->content);
    if (m->name) out["name"] = *m->name;
    if (m->function_call) out["function_call"] = m->function_call->to_json();
  } else if (const auto* m = std::get_if<Tool>(&value)) {
    out["role"] = "tool";
    // Bypasses write_content, so even a single plain part stays an array.
    out["content"] = parts_array(m->content);
    out["tool_call_id"] = m->tool_call_id;
  }
  return out;
}

void ChatCompletionMessageParam::write_json(core::json::PrettyWriter& out) const {
  out.begin_object();
  out.key("role");
  if (const auto* m = std::get_if<System>(&value)) {
    out.string("system");
    stream_content(out, m->content);
    stream_name(out, m->name);
  } else if (const auto* m = std::get_if<User>(&value)) {
    out.string("user");
    stream_content(out, m->content);
    stream_name(out, m->name);
  } else if (const auto* m = std::get_if<Assistant>(&value)) {
    out.string("assistant");
    // The writer emits keys in call order, so the calls must come before the content here, as they
    // do in to_json.
    out.key("tool_calls");
    out.begin_array();
    for (const auto& call : m->tool_calls) out.value(call.to_json());
    out.end_array();
    stream_content(out, m->content);
    stream_name(out, m->name);
    if (m->function_call) {
      out.key("function_call");
      out.value(m->function_call->to_json());
    }
  } else if (const auto* m = std::get_if<Tool>(&value)) {
    out.string("tool");
    out.key("content");
    stream_parts(out, m->content);
    out.key("tool_call_id");
    out.string(m->tool_call_id);
  }
  out.end_object();
}

ChatCompletionMessageParam ChatCompletionMessageParam::from_json(const Json& value,
                                                                 const JsonPath& path) {
  detail::expect_object(value, path);
  const Json* role = detail::field(value, "role");
  // A role that is null or not a string is reported as missing, not as a wrong kind.
  if (role == nullptr || !role->is_string()) core::json::fail(path, detail::missing("role"));
  const std::string& r = role->get_ref<const std::string&>();
  if (r != "user" && r != "assistant" && r != "system" && r != "tool") {
    core::json::fail(path, "Unknown role: " + r);
  }
  ContentParts content = read_content(value, path);
  // Returns before the name is read, so a tool message's "name" is ignored whatever its kind; even
  // 7 raises nothing.
  if (r == "tool") {
    const Json* id = detail::field(value, "tool_call_id");
    if (id == nullptr || !id->is_string()) core::json::fail(path, detail::missing("tool_call_id"));
    return {Tool{std::move(content), id->get<std::string>()}};
  }
  std::optional<std::string> name = read_name(value, path);
  if (r == "system") return {System{std::move(content), std::move(name)}};
  if (r == "user") return {User{std::move(content), std::move(name)}};
  // This only requires the key to exist. A null passes here and fails in decode_array, at
  // /tool_calls.
  const Json& calls = detail::required_field(value, "tool_calls", path);
  Assistant m{std::move(content), std::move(name),
              core::json::decode_array(calls, path.key("tool_calls"),
                                       ChatCompletionMessageToolCall::from_json),
              std::nullopt};
  // A null function_call counts as absent, unlike a null tool_calls.
  if (const Json* f = detail::present_field(value, "function_call")) {
    m.function_call = ChatCompletionMessageFunctionCall::from_json(*f, path.key("function_call"));
  }
  return {std::move(m)};
}

ContentParts to_chat_completion_message_param_content(std::string_view text) {
  return {text_content_part(std::string(text))};
}

ContentParts to_chat_completion_message_param_content(const ChatCompletionContentPartParam& part) {
  return {part};
}

ChatCompletionMessageParam assistant_message(
    std::optional<ContentParts> content, std::optional<std::string> name,
    std::vector<ChatCompletionMessageToolCall> tool_calls) {
  // Absent content becomes an empty list, so the message is written without a "content" key.
  return {ChatCompletionMessageParam::Assistant{std::move(content).value_or(ContentParts{}),
                                                std::move(name), std::move(tool_calls),
                                                std::nullopt}};
}

}  // namespace tavik::openai
