// The plain progress lines the server prints on standard output, whatever the log level.
//
// Lines go through the console writer (internal/pino/console_writer.h), so a reader of standard
// output that stops reading never holds the event loop. Text from outside (a request target, a
// path) may hold control characters: they are printed escaped, so nothing a client sends can
// end a line early or forge one.
#pragma once

#include <string_view>

namespace tavik::cmd::server {

// Prints the line, its control characters escaped, and a line feed.
void print_line(std::string_view line);

}  // namespace tavik::cmd::server
