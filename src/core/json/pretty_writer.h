// `PrettyWriter`: writes the indented JSON text straight into one string as the values come,
// without building a `Json` first.
//
// The text is byte for byte what `write_pretty` gives for the same value (2 blanks per level,
// keys followed by ": ", "{}" and "[]" for empty containers, "/" not escaped, UTF-8 kept as it
// is), so an owner can stream a form that it also builds as a `Json`. It is the fast way to the
// large texts the program rewrites often, such as the conversation file: plain runs of a
// string are copied whole, and only the bytes that need an escape are looked at one by one.
// Writing never fails; a string that is not UTF-8, and a floating-point number, come out as
// `write` has them.
//
//   std::string text;
//   PrettyWriter w(text);
//   w.begin_object();
//   w.key("name");
//   w.string("history");
//   w.key("messages");
//   w.begin_array();
//   w.value(message_json);
//   w.end_array();
//   w.end_object();
//
// The calls must make one well-formed value: a key directly inside an object before each
// member's value, every begin matched by its end. Anything else is the caller's fault and
// gives text that is not JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace core::json {

class PrettyWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit PrettyWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::int64_t n);
  void value(const Json& v);

 private:
  // The line break, indent and comma before a member or an element.
  void before_value();
  void indent(std::size_t depth);
  void end_container(char close);
  void quoted(std::string_view text);

  std::string& out_;
  // Per open container, whether it has had a member or element yet.
  std::vector<bool> filled_;
  // A key has been written and its value comes next.
  bool after_key_ = false;
};

}  // namespace core::json
