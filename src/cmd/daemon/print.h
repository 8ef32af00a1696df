// The daemon's progress lines on standard output, and the text forms they show.
//
// Printed lines carry text from requests (paths, names, directories, bodies). It goes through
// `printable` (internal/exposure.h), so that a request can neither end a line early nor forge
// one of ours. Lines are written by the one console writer of the process
// (internal/pino/console_writer.h), so a stopped reader of standard output never holds the
// event loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/exposure/exposure.h"

namespace tavik::cmd::daemon {

// Writes one line; the daemon's is `print_to_stdout`, tests collect.
using Print = std::function<void(const std::string& line)>;

// The line and a line feed on standard output.
void print_to_stdout(const std::string& line);

using internal::exposure::printable;

// `printable` of each line, the line feeds between them kept.
std::string printable_lines(std::string_view text);

// The standard text form of bytes: "b\"", each byte of printable ASCII but the double quote
// and the backslash as itself, any other as "\x" and two lowercase hexadecimal digits, "\"".
std::string bytes_text(std::string_view bytes);

// The standard text form of a list of texts: "[", each quoted with backslash escapes,
// separated by ", ", "]".
std::string list_text(const std::vector<std::string>& texts);

}  // namespace tavik::cmd::daemon
