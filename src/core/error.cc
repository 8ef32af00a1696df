/*
 * Turns errors into the text and JSON that people and logs see. `Failure` builds its text on
 * `quoted`, and `what` caches whatever text form the concrete type gives. `quoted` works byte by
 * byte and `char_literal` on one code point, with the same escapes apart from the quote mark.
 */
#include "core/error.h"

#include <cstdio>

#include "core/utf8.h"

namespace core {

const char* Error::what() const noexcept {
  // An empty cache means not computed yet. The returned pointer refers to this member, so it lasts
  // as long as the error object.
  if (what_.empty()) {
    try {
      what_ = to_string();
    } catch (...) {
      // An exception leaving this noexcept function would end the program, so a failing text form
      // gives way to the name.
      what_ = qualified_name();
    }
  }
  return what_.c_str();
}

std::string Failure::to_string() const {
  return "Failure(" + core::quoted(message_) + ")";
}

nlohmann::ordered_json Failure::to_json() const {
  // The message goes in unescaped, since the JSON writer does its own escaping.
  return nlohmann::ordered_json::array({"Failure", message_});
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      default:
        // Without the cast, UTF-8 bytes would be negative where char is signed and would be
        // escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%02x}", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string char_literal(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\\':
      out += "\\\\";
      break;
    case U'\'':
      out += "\\'";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\b':
      out += "\\b";
      break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u{%02x}", static_cast<unsigned>(c));
        out += buf;
      } else {
        utf8::append(out, c);
      }
  }
  out.push_back('\'');
  return out;
}

}  // namespace core
