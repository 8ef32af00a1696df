/*
 * Turns text from outside into bounded, escaped line text and hands finished lines to the console
 * writer. The cutting functions shorten before they escape, so the limit counts input bytes and
 * the printed form can be longer.
 */
#include "cmd/daemon/print.h"

#include <algorithm>

#include "async/io/bytes.h"
#include "core/error.h"
#include "internal/pino/console_writer.h"

namespace tavik::cmd::daemon {

std::string shown_lines(std::string_view head, std::size_t size) {
  const std::size_t n = internal::front_door::shown_size(head);
  // `size` exceeds the head when the caller kept just its beginning; the maximum keeps the
  // unsigned subtraction from wrapping if it is smaller.
  return printable_lines(head.substr(0, n)) + left_out(std::max(size, head.size()) - n);
}

std::string shown_bytes(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kShownBytes);
  return async::io::bytes_literal(bytes.substr(0, n)) + left_out(bytes.size() - n);
}

void print_to_stdout(const std::string& line) {
  internal::pino::write_console_line(line + "\n");
}

std::string printable_lines(std::string_view text) {
  std::string out;
  while (true) {
    const std::size_t end = text.find('\n');
    // On the last line `end` is npos, so `substr` takes all that remains.
    out += printable(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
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
