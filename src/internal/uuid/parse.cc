/*
 * Turns the text of an id into two 64-bit halves in one pass from left to right. `parse` asks a
 * cursor for digit groups and dashes in their fixed order, and the first mismatch throws a
 * `ParseError` that carries the text from the cursor's position on. Digits are shifted into a
 * half, so the groups must be read in text order.
 */
#include "internal/uuid/parse.h"

#include <cstdint>
#include <optional>

namespace tavik::internal::uuid {

namespace {

const char* kind_name(ParseError::Kind kind) {
  switch (kind) {
    case ParseError::Kind::UnexpectedEnd:
      return "UnexpectedEnd";
    case ParseError::Kind::MissingDash:
      return "MissingDash";
    case ParseError::Kind::InvalidOctet:
      return "InvalidOctet";
    case ParseError::Kind::ExtraContent:
      return "ExtraContent";
  }
  // The switch has no default; a value outside the enumerators ends up here.
  return "UnexpectedEnd";
}

std::optional<std::uint64_t> digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// `pos_` never passes the end of the text, because each advance follows a check that a character
// is there.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Shifts `n` digits into `half`.
  void digits(std::uint64_t& half, int n) {
    for (int i = 0; i < n; ++i) {
      if (pos_ == text_.size()) throw ParseError(ParseError::Kind::UnexpectedEnd, "");
      std::optional<std::uint64_t> value = digit_value(text_[pos_]);
      if (!value) throw ParseError(ParseError::Kind::InvalidOctet, rest());
      // After "1", reading "f" gives (0x1 << 4) | 0xf = 0x1f.
      half = (half << 4) | *value;
      // Advancing only after a good digit makes `rest()` start at the offending character.
      ++pos_;
    }
  }

  void dash() {
    if (pos_ == text_.size() || text_[pos_] != '-') {
      throw ParseError(ParseError::Kind::MissingDash, rest());
    }
    ++pos_;
  }

  void end() {
    if (pos_ != text_.size()) throw ParseError(ParseError::Kind::ExtraContent, rest());
  }

 private:
  std::string rest() const { return std::string(text_.substr(pos_)); }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string ParseError::qualified_name() const {
  return std::string("tarrowlang/tavik/internal/uuid.ParseError.") + kind_name(kind_);
}

std::string ParseError::to_string() const {
  if (kind_ == Kind::UnexpectedEnd) return kind_name(kind_);
  return std::string(kind_name(kind_)) + "(" + core::quoted(rest_) + ")";
}

Uuid parse(std::string_view text) {
  Cursor at(text);
  Uuid id;
  // 8 + 4 + 4 digits fill the 64 bits of `high` exactly, as 4 + 12 fill `low`, so no digit is
  // shifted out.
  at.digits(id.high, 8);
  at.dash();
  at.digits(id.high, 4);
  at.dash();
  at.digits(id.high, 4);
  at.dash();
  at.digits(id.low, 4);
  at.dash();
  at.digits(id.low, 12);
  at.end();
  return id;
}

}  // namespace tavik::internal::uuid
