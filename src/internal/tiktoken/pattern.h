// The pre-tokeniser of an encoding: the compiled split pattern, and the walk that cuts a text
// into the pattern's successive matches.
//
// For cl100k_base's own split pattern, runs of ASCII text are cut by the ASCII scanner
// (ascii_scan.h), which gives the library's pieces at a fraction of its cost; the library
// matches wherever a piece involves a unit beyond ASCII, and keeps matching until the text is
// plainly ASCII again. Any other pattern is matched by the library throughout.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "internal/pcre2/code.h"
#include "internal/tiktoken/ascii_scan.h"

namespace tavik::internal::tiktoken {

// The split pattern of cl100k_base, 117 code units; its backslashes are read by the library.
inline constexpr std::u16string_view kCl100kBasePattern =
    uR"('(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s)";

class Pattern {
 public:
  // Compiles `source` with pcre2::compile; raises its Pcre2Error.
  explicit Pattern(std::u16string_view source);

  const pcre2::Code& code() const { return code_; }

  // Calls on_piece(std::u16string_view) with each match of the pattern in `text`, in order.
  // Raises what the library's walk raises; the pieces before the failure have been passed on.
  template <class OnPiece>
  void split(std::u16string_view text, OnPiece&& on_piece) const;

 private:
  // After this many ASCII pieces in a row the library hands back to the scanner: enough that
  // a text outside ASCII does not start a walk for every piece.
  static constexpr std::size_t kAsciiPiecesToLeaveLibrary = 8;

  static bool is_ascii(std::u16string_view piece) {
    for (char16_t u : piece) {
      if (u >= 0x80) return false;
    }
    return true;
  }

  pcre2::Code code_;
  bool ascii_scanner_;
};

template <class OnPiece>
void Pattern::split(std::u16string_view text, OnPiece&& on_piece) const {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (ascii_scanner_) {
      const std::size_t end = ascii_piece_end(text, pos);
      if (end != kNeedsLibrary) {
        on_piece(text.substr(pos, end - pos));
        pos = end;
        continue;
      }
    }
    // A walk from `pos` finds what the walk over the whole text would find from there: the
    // previous match ended at `pos`, and the pattern looks neither behind nor past the end.
    pcre2::Matches walk = code_.matches(text, pos, text.size());
    std::size_t ascii_pieces = 0;
    for (;;) {
      const std::optional<pcre2::Match> match = walk.next();
      if (!match) return;
      const std::u16string_view piece = (*match)[0];
      on_piece(piece);
      pos = static_cast<std::size_t>(match->offsets()[1]);
      if (!ascii_scanner_) continue;
      ascii_pieces = is_ascii(piece) ? ascii_pieces + 1 : 0;
      if (ascii_pieces == kAsciiPiecesToLeaveLibrary) break;
    }
  }
}

}  // namespace tavik::internal::tiktoken
