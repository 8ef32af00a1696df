// The daemon's progress lines on standard output, and the text forms they show.
//
// Printed lines carry text from requests (paths, names, directories, bodies). Each control
// character in it (C0, DEL and C1) is shown as an escape, so that a request can neither begin
// a line that looks like one of ours nor send terminal control sequences to whoever watches
// the output.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::cmd::daemon {

// Writes one line; the daemon's is `print_to_stdout`, tests collect.
using Print = std::function<void(const std::string& line)>;

// The line and a line feed on standard output, flushed at once so that lines keep their order
// with the output of the children, which share the stream.
void print_to_stdout(const std::string& line);

// The text with each control character escaped: "\n", "\r", "\t" and "\b" as such, any other
// as "\u{" + its hexadecimal code + "}". Everything else, a backslash included, is kept.
std::string printable(std::string_view text);

// `printable` of each line, the line feeds between them kept.
std::string printable_lines(std::string_view text);

// The standard text form of bytes: "b\"", each byte of printable ASCII but the double quote
// and the backslash as itself, any other as "\x" and two lowercase hexadecimal digits, "\"".
std::string bytes_text(std::string_view bytes);

// The standard text form of a list of texts: "[", each quoted with backslash escapes,
// separated by ", ", "]".
std::string list_text(const std::vector<std::string>& texts);

}  // namespace tavik::cmd::daemon
