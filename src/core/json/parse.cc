/*
 * Reads JSON text into a value in one forward pass of recursive descent, after the whole text has
 * been checked as UTF-8. `parse_value` picks a method by the first character, and arrays and
 * objects call it again for their contents. All methods share one cursor: each starts with it on
 * the first character of its item and leaves it just past the last. The line count moves along
 * with it, so that errors can give a position. The first error is thrown and ends the parse.
 */
#include "core/json/parse.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>

#include <locale.h>

#include "core/utf16.h"
#include "core/utf8.h"

namespace core::json {
namespace {

// Objects with more members than this find duplicate keys through a hash index instead of a
// scan, so a large object costs time in proportion to its size.
constexpr std::size_t kLinearKeyScan = 16;

// Stands in for half of a surrogate pair, which has no UTF-8 encoding of its own.
constexpr char32_t kReplacement = 0xFFFD;

using Members = Json::object_t::Container;

bool is_non_ascii_space(char32_t c) {
  return std::find(kNonAsciiWhiteSpace.begin(), kNonAsciiWhiteSpace.end(), c) !=
         kNonAsciiWhiteSpace.end();
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Wider than the grammar on purpose: a run such as "1-2" is taken whole and reported as one
// invalid number.
bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `t` is a whole JSON number; `integral` tells whether it has neither fraction nor
// exponent.
bool is_json_number(std::string_view t, bool& integral) {
  // Follows the grammar with one index and succeeds only if it ends at the end of the text.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero must stand alone: for "01" the index stops at 1 and the final comparison fails.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  integral = true;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
    integral = false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
    integral = false;
  }
  return i == t.size();
}

// The double nearest to a well-formed JSON number, or NaN when its magnitude is beyond the
// double range. from_chars reports underflow and overflow alike, so the rare out-of-range case
// asks strtod in the C locale which of the two it was.
double to_double(std::string_view t) {
  double d = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec == std::errc()) return d;
  // Created once and kept for later calls. The current locale might use another decimal point.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminated string, which a view into the text is not.
  const std::string copy(t);
  d = strtod_l(copy.c_str(), nullptr, c_locale);
  // A number too small, such as 1e-400, keeps the zero or tiny value strtod_l gives. One too
  // large, such as 1e400, becomes NaN.
  return std::isinf(d) ? std::numeric_limits<double>::quiet_NaN() : d;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Json parse_document() {
    Json value = parse_value();
    skip_space();
    // Anything but white space after the value is an error, so "1 2" fails at the 2.
    if (pos_ < s_.size()) throw invalid_char_here();
    return value;
  }

 private:
  // The column counts UTF-16 units from 1, so "é" takes one column and an emoji two. The offset
  // must lie on the current line.
  Position position_at(std::size_t offset) const {
    return {line_, utf16::length(s_.substr(line_start_, offset - line_start_)) + 1};
  }

  ParseError invalid_char_here() const {
    // Decodes from a copy of the cursor, so the whole character is reported, not just its first
    // byte.
    std::size_t p = pos_;
    return ParseError::invalid_char(position_at(pos_), utf8::next(s_, p));
  }

  void skip_space() {
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        // The only place where lines are counted. That is enough, because a raw line break within
        // a string is an error.
        ++line_;
        line_start_ = pos_;
      } else if (c >= 0x80) {
        // The cursor moves only once the character proves to be white space; otherwise it stays
        // there for the caller.
        std::size_t p = pos_;
        if (!is_non_ascii_space(utf8::next(s_, p))) return;
        pos_ = p;
      } else {
        return;
      }
    }
  }

  Json parse_value() {
    skip_space();
    if (pos_ >= s_.size()) throw ParseError::invalid_eof();
    switch (s_[pos_]) {
      case '{':
        return parse_object();
      case '[':
        return parse_array();
      case '"':
        return parse_string();
      case 't':
        parse_literal("true");
        return true;
      case 'f':
        parse_literal("false");
        return false;
      case 'n':
        parse_literal("null");
        return nullptr;
      default:
        if (s_[pos_] == '-' || is_digit(s_[pos_])) return parse_number();
        throw invalid_char_here();
    }
  }

  // Text that stops early is an end-of-input error. What follows the word is left to the caller,
  // so "truex" fails at the x.
  void parse_literal(std::string_view word) {
    for (char c : word) {
      if (pos_ >= s_.size()) throw ParseError::invalid_eof();
      if (s_[pos_] != c) throw invalid_char_here();
      ++pos_;
    }
  }

  // Bounds the recursion, and with it the use of the stack. Each successful return of an array or
  // object lowers the depth again; a throw need not, as it ends the parse.
  void enter() {
    if (depth_ == kMaxNestingDepth) throw ParseError::depth_limit_exceeded();
    ++depth_;
  }

  // Skips white space and fails unless a character follows.
  char next_token() {
    skip_space();
    if (pos_ >= s_.size()) throw ParseError::invalid_eof();
    return s_[pos_];
  }

  Json parse_array() {
    enter();
    ++pos_;
    Json array = Json::array();
    auto& elements = array.get_ref<Json::array_t&>();
    // Only an empty array may close here. After a comma a value must follow, so "[1,]" fails at
    // the bracket.
    if (next_token() == ']') {
      ++pos_;
      --depth_;
      return array;
    }
    for (;;) {
      elements.push_back(parse_value());
      const char c = next_token();
      if (c == ']') break;
      if (c != ',') throw invalid_char_here();
      ++pos_;
    }
    ++pos_;
    --depth_;
    return array;
  }

  Json parse_object() {
    enter();
    ++pos_;
    Json object = Json::object();
    Members& members = object.get_ref<Json::object_t&>();
    std::unordered_map<std::string, std::size_t> index;
    if (next_token() == '}') {
      ++pos_;
      --depth_;
      return object;
    }
    for (;;) {
      // Also reached after a comma, so a closing brace there is an error.
      if (next_token() != '"') throw invalid_char_here();
      std::string key = parse_string_text();
      if (next_token() != ':') throw invalid_char_here();
      ++pos_;
      Json value = parse_value();
      add_member(members, index, std::move(key), std::move(value));
      const char c = next_token();
      if (c == '}') break;
      if (c != ',') throw invalid_char_here();
      ++pos_;
    }
    ++pos_;
    --depth_;
    return object;
  }

  // A repeated key keeps its first place and takes the last value: {"a":1,"b":2,"a":3} gives
  // {"a":3,"b":2}.
  static void add_member(Members& members, std::unordered_map<std::string, std::size_t>& index,
                         std::string key, Json value) {
    if (members.size() < kLinearKeyScan) {
      for (auto& [k, v] : members) {
        if (k == key) {
          v = std::move(value);
          return;
        }
      }
    } else {
      // Built once, when a key arrives with 16 members already present. It stores positions rather
      // than pointers, because the member list may move as it grows.
      if (index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      }
      // The size is the position the new member gets when it is appended below. The key is copied
      // here, since that append still needs it.
      const auto [it, added] = index.emplace(key, members.size());
      if (!added) {
        members[it->second].second = std::move(value);
        return;
      }
    }
    members.emplace_back(std::move(key), std::move(value));
  }

  Json parse_string() { return parse_string_text(); }

  // Reads the four hexadecimal digits after "\u"; `escape` is the offset of the backslash.
  char32_t parse_hex4(std::size_t escape) {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) throw ParseError::invalid_eof();
      const int v = hex_value(s_[pos_]);
      if (v < 0) throw ParseError::invalid_ident_escape(position_at(escape));
      unit = unit * 16 + static_cast<char32_t>(v);
      ++pos_;
    }
    return unit;
  }

  // Copies plain runs in bulk and decodes escapes one at a time. A high surrogate is held back
  // until the next piece shows whether its low half follows.
  std::string parse_string_text() {
    ++pos_;
    std::string out;
    char32_t pending_high = 0;  // a high surrogate waiting for its low half
    const auto flush_pending = [&] {
      if (pending_high != 0) utf8::append(out, kReplacement);
      pending_high = 0;
    };
    for (;;) {
      const std::size_t from = pos_;
      while (pos_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (pos_ > from) {
        // Plain text between two halves breaks the pair, so the waiting half is replaced first.
        flush_pending();
        out.append(s_.substr(from, pos_ - from));
      }
      if (pos_ >= s_.size()) throw ParseError::invalid_eof();
      const char c = s_[pos_];
      if (c == '"') {
        flush_pending();
        ++pos_;
        return out;
      }
      // The run also stops at control characters, which must be escaped within a string.
      if (c != '\\') throw invalid_char_here();
      // Kept so that a bad escape is reported at its backslash.
      const std::size_t escape = pos_++;
      if (pos_ >= s_.size()) throw ParseError::invalid_eof();
      const char e = s_[pos_++];
      if (e == 'u') {
        const char32_t unit = parse_hex4(escape);
        if (unit >= 0xDC00 && unit <= 0xDFFF && pending_high != 0) {
          utf8::append(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
          pending_high = 0;
          continue;
        }
        // After two high halves in a row, the first becomes the replacement character and the
        // second waits.
        flush_pending();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          pending_high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          utf8::append(out, kReplacement);
        } else {
          utf8::append(out, unit);
        }
        continue;
      }
      flush_pending();
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          throw ParseError::invalid_ident_escape(position_at(escape));
      }
    }
  }

  Json parse_number() {
    const std::size_t from = pos_;
    while (pos_ < s_.size() && is_number_char(s_[pos_])) ++pos_;
    const std::string_view t = s_.substr(from, pos_ - from);
    bool integral = false;
    if (!is_json_number(t, integral)) {
      throw ParseError::invalid_number(position_at(from), std::string(t));
    }
    if (integral) {
      std::int64_t i = 0;
      // Signed comes first, so unsigned is used only for values above the signed range. An integer
      // too large for both falls through to a double.
      if (std::from_chars(t.data(), t.data() + t.size(), i).ec == std::errc()) return i;
      std::uint64_t u = 0;
      if (t[0] != '-' && std::from_chars(t.data(), t.data() + t.size(), u).ec == std::errc()) {
        return u;
      }
    }
    const double d = to_double(t);
    if (std::isnan(d)) throw ParseError::invalid_number(position_at(from), std::string(t));
    // 2^63 is exact as a double; every integral double below it in magnitude fits int64.
    constexpr double kTwo63 = 9223372036854775808.0;
    // Whole values written with a fraction or exponent become integers, so 2.0 gives 2 and 1e3
    // gives 1000. Plain integers are kept out: -9223372036854775809 rounds to -2^63 and would
    // otherwise turn into a different integer.
    if (!integral && d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) {
      return static_cast<std::int64_t>(d);
    }
    return d;
  }

  // Borrowed, so the text must outlive the parser.
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the first byte of the current line
  int depth_ = 0;
};

}  // namespace

Json parse(std::string_view text) {
  // Checked up front, so the parser can copy string bytes and decode characters without testing
  // them again.
  if (!utf8::is_valid(text)) throw utf8::Malformed();
  return Parser(text).parse_document();
}

Json parse_text(std::string_view text) {
  // Tested before parsing, so a leading byte order mark is an error here however `parse` would
  // treat it.
  if (text.starts_with("\xef\xbb\xbf")) throw ParseError::invalid_char(Position{1, 1}, U'\uFEFF');
  return parse(text);
}

}  // namespace core::json
