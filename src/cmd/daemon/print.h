// The daemon's progress lines on standard output, and the text forms they show.
//
// Printed lines carry text from requests (paths, names, directories, bodies): each value goes
// through `printable` and is cut after `kShownBytes` (internal/front_door/shown.h), so that a
// request can neither end a line early nor forge one of ours, nor cost a line its own size.
// Lines are written by the one console writer of the process (internal/pino/console_writer.h),
// so a stopped reader of standard output never holds the event loop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/exposure/exposure.h"
#include "internal/front_door/shown.h"

namespace tavik::cmd::daemon {

// Writes one line; the daemon's is `print_to_stdout`, tests collect.
using internal::front_door::Print;

// The line and a line feed on standard output.
void print_to_stdout(const std::string& line);

using internal::exposure::printable;
using internal::front_door::kShownBytes;
using internal::front_door::left_out;
using internal::front_door::shown;

// `printable_lines` of the first `kShownBytes` of the text, whose whole length is `size` (at
// least the text's), and the note on the rest.
std::string shown_lines(std::string_view head, std::size_t size);

// `async::io::bytes_literal` of the first `kShownBytes` of the bytes, and the note on the rest.
std::string shown_bytes(std::string_view bytes);

// `printable` of each line, the line feeds between them kept.
std::string printable_lines(std::string_view text);

// The standard text form of a list of texts: "[", each quoted with backslash escapes,
// separated by ", ", "]".
std::string list_text(const std::vector<std::string>& texts);

}  // namespace tavik::cmd::daemon
