#include "cmd/daemon/print.h"

#include "core/error.h"
#include "internal/pino/console_writer.h"

namespace tavik::cmd::daemon {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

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
