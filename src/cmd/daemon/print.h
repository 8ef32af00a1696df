// The daemon's progress lines on standard output, and the text forms they show.
//
// Printed lines carry text from requests (paths, names, directories, bodies). It goes through
// `printable` (internal/exposure.h), so that a request can neither end a line early nor forge
// one of ours. Lines are written by the one console writer of the process
// (internal/pino/console_writer.h), so a stopped reader of standard output never holds the
// event loop.
#pragma once

#include <cstddef>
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

// The most of one value that a line shows: a value from a request can be as long as the
// request (a body of 16 MiB), and a line would cost the log, and the daemon the memory of
// writing it, that much again.
inline constexpr std::size_t kShownBytes = 1024;

// " ... (N more bytes)", the note on a value of which N bytes are not shown ("1 more byte");
// empty for 0.
std::string left_out(std::size_t bytes);

// `printable` of the text's first `kShownBytes` (less a character that would be cut), and the
// note on the rest.
std::string shown(std::string_view text);

// `printable_lines` likewise: the first `kShownBytes` of the text, whose whole length is
// `size` (at least the text's), and the note on the rest.
std::string shown_lines(std::string_view head, std::size_t size);

// `bytes_text` of the first `kShownBytes` of the bytes, and the note on the rest.
std::string shown_bytes(std::string_view bytes);

// `printable` of each line, the line feeds between them kept.
std::string printable_lines(std::string_view text);

// The standard text form of bytes: "b\"", each byte of printable ASCII but the double quote
// and the backslash as itself, any other as "\x" and two lowercase hexadecimal digits, "\"".
std::string bytes_text(std::string_view bytes);

// The standard text form of a list of texts: "[", each quoted with backslash escapes,
// separated by ", ", "]".
std::string list_text(const std::vector<std::string>& texts);

}  // namespace tavik::cmd::daemon
