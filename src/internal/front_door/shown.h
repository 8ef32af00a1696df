// Values from requests in printed lines: escaped, and cut where a door says so.
//
// A printed line carries text from a request (a path, a name, a body). It goes through
// `exposure::printable`, so that a request can neither end a line early nor forge one of ours;
// and a value can be as long as its request (a body of 16 MiB), which a line would cost the log,
// and the process the memory of writing it, again: `shown` keeps its first kibibyte and says how
// much more there was.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavik::internal::front_door {

// Writes one progress line (without its line feed); each executable has its own, tests collect.
using Print = std::function<void(const std::string& line)>;

// The most of one value that a line shows.
inline constexpr std::size_t kShownBytes = 1024;

// How much of the text a line shows: at most `kShownBytes`, not ending inside a character.
std::size_t shown_size(std::string_view text);

// " ... (N more bytes)", the note on a value of which N bytes are not shown ("1 more byte");
// empty for 0.
std::string left_out(std::size_t bytes);

// `printable` of the text's first `shown_size` bytes, and the note on the rest.
std::string shown(std::string_view text);

}  // namespace tavik::internal::front_door
