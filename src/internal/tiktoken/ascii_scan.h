// The pieces of ASCII text under the cl100k_base split pattern, found without the library.
//
// Matching the split pattern is most of the cost of encoding, and nearly all text that the
// encoder sees (source code, JSON, English) is ASCII. For ASCII the pattern's alternatives
// reduce to a few scans over four classes (letters, digits, the six white-space characters,
// everything else), which this scanner performs. It never guesses beyond ASCII: whenever the
// piece depends on a unit at or above U+0080 it answers kNeedsLibrary, and the caller lets
// the library match from there. Its answers equal the library's; the tests check this over
// every short string of a mixed alphabet and over long random texts.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace tavik::internal::tiktoken {

inline constexpr std::size_t kNeedsLibrary = std::numeric_limits<std::size_t>::max();

// The end of the piece of `text` that starts at `start` (< text.size()), or kNeedsLibrary.
std::size_t ascii_piece_end(std::u16string_view text, std::size_t start);

}  // namespace tavik::internal::tiktoken
