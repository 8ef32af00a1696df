/*
 * Escapes the text before appending the line feed, so the one added here stays a real line end.
 */
#include "cmd/server/progress.h"

#include <string>

#include "internal/exposure/exposure.h"
#include "internal/pino/console_writer.h"

namespace tavik::cmd::server {

void print_line(std::string_view line) {
  std::string text = internal::exposure::printable(line);
  text.push_back('\n');
  internal::pino::write_console_line(std::move(text));
}

}  // namespace tavik::cmd::server
