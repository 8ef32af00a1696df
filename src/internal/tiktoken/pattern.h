// The pre-tokeniser of an encoding: the compiled split pattern, and the walk that cuts a text
// into the pattern's successive matches.
//
// For cl100k_base's own split pattern, every piece that the ASCII scanner (ascii_scan.h) can
// tell is cut by it, at a fraction of the library's cost and with the library's result; the
// library matches the pieces that involve a unit beyond ASCII. Any other pattern is matched
// by the library throughout.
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
  pcre2::Code code_;
  bool ascii_scanner_;
};

template <class OnPiece>
void Pattern::split(std::u16string_view text, OnPiece&& on_piece) const {
  // The library's walk goes on for as long as the scanner cannot tell the pieces; a walk from
  // `pos` finds what a walk over the whole text would find from there, since the previous
  // piece ended at `pos` and the pattern looks neither behind nor past the end.
  std::optional<pcre2::Matches> walk;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (ascii_scanner_) {
      const std::size_t end = ascii_piece_end(text, pos);
      if (end != kNeedsLibrary) {
        walk.reset();
        on_piece(text.substr(pos, end - pos));
        pos = end;
        continue;
      }
    }
    if (!walk) walk.emplace(code_.matches(text, pos, text.size()));
    const std::optional<pcre2::Match> match = walk->next();
    if (!match) return;
    on_piece((*match)[0]);
    pos = static_cast<std::size_t>(match->offsets()[1]);
  }
}

}  // namespace tavik::internal::tiktoken
