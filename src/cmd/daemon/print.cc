#include "cmd/daemon/print.h"

#include <algorithm>

#include "core/error.h"
#include "internal/pino/console_writer.h"

namespace tavik::cmd::daemon {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// How much of the text to show: at most `kShownBytes`, not ending inside a character.
std::size_t shown_part(std::string_view text) {
  if (text.size() <= kShownBytes) return text.size();
  std::size_t n = kShownBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return n;
}

}  // namespace

std::string left_out(std::size_t bytes) {
  if (bytes == 0) return "";
  return " ... (" + std::to_string(bytes) + (bytes == 1 ? " more byte)" : " more bytes)");
}

std::string shown(std::string_view text) {
  const std::size_t n = shown_part(text);
  return printable(text.substr(0, n)) + left_out(text.size() - n);
}

std::string shown_lines(std::string_view head, std::size_t size) {
  const std::size_t n = shown_part(head);
  return printable_lines(head.substr(0, n)) + left_out(std::max(size, head.size()) - n);
}

std::string shown_bytes(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kShownBytes);
  return bytes_text(bytes.substr(0, n)) + left_out(bytes.size() - n);
}

void print_to_stdout(const std::string& line) {
  internal::pino::write_console_line(line + "\n");
}

std::string printable_lines(std::string_view text) {
  std::string out;
  while (true) {
    const std::size_t end = text.find('\n');
    out += printable(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
}

std::string bytes_text(std::string_view bytes) {
  std::string out = "b\"";
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 32 && c <= 126 && c != '"' && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  out += '"';
  return out;
}

std::string list_text(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += core::quoted(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace tavik::cmd::daemon
