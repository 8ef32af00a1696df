/*
 * Turns tool calls and the older function call into JSON and back. Each reader checks first that
 * the value is an object and then reads its fields in a fixed order, so when several are bad the
 * first one read decides the error. A tool call leaves its nested function to that type's own
 * reader and writer.
 */
#include "openai/tool_call.h"

#include "openai/read_helpers.h"

namespace tavik::openai {

using core::json::Json;
using core::json::JsonPath;

Json ChatCompletionMessageToolCallFunction::to_json() const {
  // Absent and empty arguments look the same once written.
  return {{"name", name}, {"arguments", arguments.value_or("")}};
}

ChatCompletionMessageToolCallFunction ChatCompletionMessageToolCallFunction::from_json(
    const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionMessageToolCallFunction f;
  f.arguments = detail::optional_string(value, "arguments", path);
  f.name = detail::required_string(value, "name", path);
  return f;
}

Json ChatCompletionMessageToolCall::to_json() const {
  return {{"id", id}, {"function", function.to_json()}, {"type", "function"}};
}

ChatCompletionMessageToolCall ChatCompletionMessageToolCall::from_json(const Json& value,
                                                                       const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionMessageToolCall call;
  call.id = detail::required_string(value, "id", path);
  const Json& f = detail::required_field(value, "function", path);
  call.function = ChatCompletionMessageToolCallFunction::from_json(f, path.key("function"));
  return call;
}

Json ChatCompletionMessageFunctionCall::to_json() const {
  return {{"arguments", arguments}, {"name", name}};
}

ChatCompletionMessageFunctionCall ChatCompletionMessageFunctionCall::from_json(
    const Json& value, const JsonPath& path) {
  detail::expect_object(value, path);
  ChatCompletionMessageFunctionCall f;
  f.arguments = detail::required_string(value, "arguments", path);
  f.name = detail::required_string(value, "name", path);
  return f;
}

ChatCompletionMessageToolCall tool_call(std::string id, std::string name, std::string arguments) {
  // The inner braces follow the declaration order of the struct, arguments before name, which is
  // the reverse of the parameters. Both are strings, so a swap would still compile.
  return {std::move(id), {std::move(arguments), std::move(name)}};
}

}  // namespace tavik::openai
