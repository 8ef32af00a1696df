#include "core/json/pretty_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/json/write.h"
#include "core/utf8.h"

namespace core::json {

namespace {

// What a byte of a string needs: nothing (it goes out as it is), an escape, or a check that it
// starts a well-formed UTF-8 sequence.
enum ByteKind : unsigned char { kPlain, kEscape, kMultiByte };

constexpr std::array<unsigned char, 256> make_kinds() {
  std::array<unsigned char, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    kinds[c] = c < 0x20 || c == '"' || c == '\\' ? kEscape : c >= 0x80 ? kMultiByte : kPlain;
  }
  return kinds;
}

constexpr std::array<unsigned char, 256> kKinds = make_kinds();

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The high bit of each of the 8 bytes of `w` that is not plain (below 0x20, a quote, a
// backslash or at least 0x80), and perhaps of bytes after such a byte, never before it: zero
// exactly when all 8 are plain, and its lowest set bit marks the first byte that is not.
std::uint64_t special_bytes(std::uint64_t w) {
  const std::uint64_t below_blank = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t quote = (q - kOnes) & ~q;
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t backslash = (b - kOnes) & ~b;
  return (below_blank | quote | backslash | w) & kHighBits;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class T>
void append_decimal(std::string& out, T n) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

}  // namespace

void PrettyWriter::indent(std::size_t depth) {
  out_.append(2 * depth, ' ');
}

void PrettyWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) {
    out_ += ",\n";
  } else {
    out_ += '\n';
    filled_.back() = true;
  }
  indent(filled_.size());
}

void PrettyWriter::begin_object() {
  before_value();
  out_ += '{';
  filled_.push_back(false);
}

void PrettyWriter::begin_array() {
  before_value();
  out_ += '[';
  filled_.push_back(false);
}

void PrettyWriter::end_container(char close) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) {
    out_ += '\n';
    indent(filled_.size());
  }
  out_ += close;
}

void PrettyWriter::end_object() {
  end_container('}');
}

void PrettyWriter::end_array() {
  end_container(']');
}

void PrettyWriter::key(std::string_view name) {
  before_value();
  quoted(name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyWriter::string(std::string_view text) {
  before_value();
  quoted(text);
}

void PrettyWriter::number(std::int64_t n) {
  before_value();
  append_decimal(out_, n);
}

void PrettyWriter::quoted(std::string_view text) {
  const std::size_t mark = out_.size();
  out_ += '"';
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* const end = p + text.size();
  const auto* run = p;
  while (p < end) {
    // Eight plain bytes at a time, up to the next byte that is not plain.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t special = special_bytes(w);
      if (special == 0) {
        p += 8;
        continue;
      }
      // In memory order the first byte is the lowest on a little-endian machine.
      if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(special) / 8;
      break;
    }
    if (p == end) break;
    const unsigned char kind = kKinds[*p];
    if (kind == kPlain) {
      ++p;
    } else if (kind == kMultiByte) {
      std::size_t maximal;
      const std::size_t n =
          utf8::sequence_length(text, static_cast<std::size_t>(p - begin), maximal);
      if (n == 0) {
        // Not UTF-8: the library's writer has its own way of replacing what is ill-formed.
        out_.resize(mark);
        out_ += write(Json(std::string(text)));
        return;
      }
      p += n;
    } else {
      out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      append_escape(out_, *p);
      run = ++p;
    }
  }
  out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out_ += '"';
}

void PrettyWriter::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const Json& element : v) value(element);
      end_array();
      return;
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      number(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      before_value();
      append_decimal(out_, v.get<std::uint64_t>());
      return;
    case Json::value_t::boolean:
      before_value();
      out_ += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      before_value();
      out_ += "null";
      return;
    default:
      // Floating-point numbers (and what the reader never makes): the shortest form that
      // reads back the same is the library writer's.
      before_value();
      out_ += write(v);
      return;
  }
}

}  // namespace core::json
