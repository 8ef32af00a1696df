/*
 * Judges whether pieces of an HTTP/1.1 message are well formed, by looking each byte up in
 * 256-entry tables that are built at compile time. Token and target checks run one table over the
 * whole text, while both length parsers share a digit reader that reports how far it got, so each
 * decides what may follow the digits. Chunk extensions are then walked by a cursor over the rest
 * of the line. The tables are constant and nothing is kept between calls.
 */
#include "async/http/syntax.h"

#include <array>

namespace async::http {
namespace {

using Table = std::array<bool, 256>;

// Takes the table by value and returns the changed copy, so sets can be stacked: the inner call
// marks the alphanumerics and the outer one adds punctuation.
constexpr Table with(std::string_view bytes, Table table = {}) {
  // The cast matters where char is signed: byte 0xc3 would otherwise become a negative index.
  for (char c : bytes) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr Table kToken = with("!#$%&'*+-.^_`|~", with(kAlnum));
constexpr Table kTarget = with("-._~!$&'()*+,;=:@/?%[]", with(kAlnum));

// Inside a quoted string: tab, space, the visible characters but '"' and '\', and obs-text.
constexpr Table quoted_text() {
  Table t{};
  t['\t'] = true;
  // The counter is an int because an unsigned char would wrap from 0xff to 0 and the loop would
  // never end.
  for (int c = 0x20; c <= 0xff; ++c) t[c] = c != '"' && c != '\\' && c != 0x7f;
  return t;
}
constexpr Table kQuotedText = quoted_text();

// What may follow a backslash in a quoted string: tab, space, visible characters, obs-text.
constexpr Table quoted_pair() {
  Table t{};
  t['\t'] = true;
  for (int c = 0x20; c <= 0xff; ++c) t[c] = c != 0x7f;
  return t;
}
constexpr Table kQuotedPair = quoted_pair();

// The length is given explicitly because the literal starts with NUL and would otherwise be
// measured as empty.
constexpr Table kNotInValue = with(std::string_view("\0\r\n", 3));

bool all_of(std::string_view text, const Table& table) {
  for (char c : text) {
    if (!table[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the leading digits of `text` in `base` (10 or 16) into `value`, stopping at the first
// other byte; `out_of_range` when they are worth more than `kMaxLength`. Leading zeros cost
// nothing, so a long run of them stays within range.
std::size_t read_digits(std::string_view text, int base, std::int64_t& value, bool& out_of_range) {
  value = 0;
  out_of_range = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const int d = base == 16                           ? hex_value(text[i])
                  : (text[i] >= '0' && text[i] <= '9') ? text[i] - '0'
                                                       : -1;
    if (d < 0) break;
    // Once the limit is passed the value is frozen, so it cannot overflow: the largest result is
    // 0x7fffffff * 16 + 15, well within 64 bits. The digits are still counted, which lets the
    // caller tell a long number from one with a bad tail.
    if (!out_of_range) {
      value = value * base + d;
      out_of_range = value > kMaxLength;
    }
  }
  return i;
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return i_ == text_.size(); }
  bool take(char c) {
    if (done() || text_[i_] != c) return false;
    ++i_;
    return true;
  }
  void skip_white() {
    while (!done() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
  }
  bool take_token() {
    const std::size_t start = i_;
    while (!done() && kToken[static_cast<unsigned char>(text_[i_])]) ++i_;
    return i_ > start;
  }
  // True only once the closing quote is consumed. A failure after the opening quote leaves the
  // cursor moved, so the caller must give up rather than try another form.
  bool take_quoted() {
    if (!take('"')) return false;
    while (!done()) {
      const auto c = static_cast<unsigned char>(text_[i_++]);
      if (c == '"') return true;
      // The escaped byte is consumed here, so an escaped quote does not end the string; a
      // backslash at the very end is refused.
      if (c == '\\') {
        if (done() || !kQuotedPair[static_cast<unsigned char>(text_[i_])]) return false;
        ++i_;
      } else if (!kQuotedText[c]) {
        return false;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t i_ = 0;
};

}  // namespace

bool is_token(std::string_view text) {
  return !text.empty() && all_of(text, kToken);
}

bool is_request_target(std::string_view text) {
  return all_of(text, kTarget);
}

std::optional<FieldLine> split_field_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  // "X:" stops here, while "X: " goes on with the value " ". This also guarantees that front()
  // below has a byte to read.
  if (colon == std::string_view::npos || colon + 1 == line.size()) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  if (value.front() == ' ') value.remove_prefix(1);
  for (char c : value) {
    if (kNotInValue[static_cast<unsigned char>(c)]) return std::nullopt;
  }
  // Both views point into the caller's line, so they are valid only as long as its bytes are.
  return FieldLine{name, value};
}

std::optional<std::int64_t> parse_length(std::string_view text, bool& out_of_range) {
  std::int64_t value = 0;
  const std::size_t digits = read_digits(text, 10, value, out_of_range);
  // Bad syntax takes precedence over size: "99999999999x" exceeds the limit but is reported with
  // the flag cleared.
  if (digits == 0 || digits != text.size()) {
    out_of_range = false;
    return std::nullopt;
  }
  if (out_of_range) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_chunk_size_line(std::string_view line) {
  std::int64_t size = 0;
  bool out_of_range = false;
  const std::size_t digits = read_digits(line, 16, size, out_of_range);
  if (digits == 0 || out_of_range) return std::nullopt;
  Cursor ext(line.substr(digits));
  // Each round must consume a ";", so the loop always advances. For "2 " the space is skipped, no
  // ";" follows, and the line is refused.
  while (!ext.done()) {
    ext.skip_white();
    if (!ext.take(';')) return std::nullopt;
    ext.skip_white();
    if (!ext.take_token()) return std::nullopt;
    ext.skip_white();
    if (ext.take('=')) {
      ext.skip_white();
      // A failed take_token leaves the cursor in place, so take_quoted starts at the same byte.
      if (!ext.take_token() && !ext.take_quoted()) return std::nullopt;
    }
  }
  return size;
}

}  // namespace async::http
