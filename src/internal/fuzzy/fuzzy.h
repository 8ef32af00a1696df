// Locating a search text in a file's text, so that the region can be replaced, when the model
// reproduced that text with different indentation, trailing blanks or blank lines.
//
// `find_match` first looks for the leftmost exact occurrence; only when there is none it
// compares line by line, each line trimmed of " \t\r\n" at both ends and blank lines skipped
// on both sides: the search's non-blank lines must equal, in order, consecutive non-blank
// lines of the text. The region then begins right after the last non-blank line before the
// first matching line (or at the start of the text), so the blank lines in front of it belong
// to it, and ends at the end of the last matching line, without the line feed after it.
// Lines are the pieces between "\n" characters; a "\r" stays part of its line (and of the
// region) but is trimmed away for the comparison.
//
// Offsets and lengths count bytes of the UTF-8 text, the unit in which callers cut it. Both
// searches take time linear in the sizes of the two texts. A pure computation: no I/O, no
// state, no errors.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavik::internal::fuzzy {

struct FuzzyMatch {
  // Where the region begins, and how many bytes it covers.
  std::size_t offset = 0;
  std::size_t length = 0;
  // The lines (from 0) on which it begins and ends.
  std::size_t start_line = 0;
  std::size_t end_line = 0;

  friend bool operator==(const FuzzyMatch&, const FuzzyMatch&) = default;
};

// The exact match, else the line-by-line one; absent when neither finds the search.
std::optional<FuzzyMatch> find_match(std::string_view content, std::string_view search);

// The leftmost exact occurrence. Its end line counts the search's line feeds, so a search
// ending in "\n" ends on the line after its last visible character.
std::optional<FuzzyMatch> try_exact_match(std::string_view content, std::string_view search);

// The first region whose non-blank lines equal the search's, trimmed; absent when the search
// has no non-blank line.
std::optional<FuzzyMatch> try_line_by_line_match(std::string_view content, std::string_view search);

}  // namespace tavik::internal::fuzzy
