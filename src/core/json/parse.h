// The JSON reader that every part of the program uses.
//
// A recursive-descent parser over UTF-8 text that builds ordered_json values and fails with
// the exact ParseError of the first fault. Its choices where JSON texts differ in the wild:
// - White space between tokens is space, tab, line feed and carriage return, and also the
//   non-ASCII white space of kNonAsciiWhiteSpace (no-break space, the other Unicode space
//   separators, the line and paragraph separators and the byte-order mark).
// - A \u escape of a lone surrogate (a high one not followed by a \u escape of a low one, or a
//   low one on its own) reads as U+FFFD, so every string read is well-formed UTF-8.
// - A number without fraction or exponent is kept exactly: as a signed 64-bit integer, else as
//   an unsigned 64-bit one, else as the nearest double. A number with fraction or exponent is a
//   double, kept as an integer when its value is integral and fits 64 bits, so integral values
//   are written back without fraction. A magnitude beyond the double range is InvalidNumber;
//   one below it reads as 0. No value read is ever NaN or infinite.
// - A key that comes again in one object keeps its first place and takes the later value.
#pragma once

#include <array>
#include <string_view>

#include "core/json/json.h"
#include "core/json/parse_error.h"

namespace core::json {

// Arrays and objects nest at most this deep; the limit keeps the recursion of the reader (and
// of the library's writer and comparisons) far from the end of any thread's stack.
inline constexpr int kMaxNestingDepth = 1024;

// Code points besides the four ASCII ones that count as white space between tokens.
inline constexpr std::array<char32_t, 19> kNonAsciiWhiteSpace = {
    0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
    0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF,
};

// Reads one JSON value that makes up the whole text (white space around it allowed).
// Raises ParseError at the first fault, and core::utf8::Malformed when the text is not
// well-formed UTF-8.
Json parse(std::string_view text);

// Reads a JSON text that stands alone, as a request body does: as `parse`, but a byte-order
// mark at its very start is no white space there. A client that sends one has sent no plain
// JSON text: it raises InvalidChar U+FEFF at line 1, column 1.
Json parse_text(std::string_view text);

}  // namespace core::json
