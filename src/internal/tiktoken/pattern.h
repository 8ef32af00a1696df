// The pre-tokeniser of an encoding: the compiled split pattern, and the walk that cuts a text
// into the pattern's successive matches.
//
// For cl100k_base's own split pattern the pieces are cut by the scanner (scanner.h), at a
// fraction of the library's cost and with the library's result. Any other pattern is matched
// by the library's walk.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "internal/pcre2/code.h"
#include "internal/tiktoken/scanner.h"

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
  // Raises what the library's walk raises (never for the scanner); the pieces before the
  // failure have been passed on.
  template <class OnPiece>
  void split(std::u16string_view text, OnPiece&& on_piece) const;

  // For well-formed UTF-8 text: calls on_piece(std::string_view) with the UTF-8 bytes of each
  // piece that `split` gives for the text's UTF-16 form, without making that form, and returns
  // true; returns false at once when the pattern has no scanner.
  template <class OnPiece>
  bool split_utf8(std::string_view text, OnPiece&& on_piece) const;

 private:
  pcre2::Code code_;
  const Scanner* scanner_;  // for cl100k_base's split pattern, else null
};

template <class OnPiece>
void Pattern::split(std::u16string_view text, OnPiece&& on_piece) const {
  if (scanner_ != nullptr) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = scanner_->piece_end(text, pos);
      on_piece(text.substr(pos, end - pos));
      pos = end;
    }
    return;
  }
  pcre2::Matches walk = code_.matches(text);
  while (const std::optional<pcre2::Match> match = walk.next()) on_piece((*match)[0]);
}

template <class OnPiece>
bool Pattern::split_utf8(std::string_view text, OnPiece&& on_piece) const {
  if (scanner_ == nullptr) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = scanner_->piece_end(text, pos);
    on_piece(text.substr(pos, end - pos));
    pos = end;
  }
  return true;
}

}  // namespace tavik::internal::tiktoken
