// The cl100k_base byte-pair encoding: text in, token ids out.
//
// Text is cut into pieces by the split pattern, as the 16-bit PCRE2 library matches it without
// UTF or UCP mode (pattern.h): every UTF-16 code unit is one character, so only characters of the
// Basic Multilingual Plane are letters or numbers, \s is the six ASCII white-space characters, and
// a character above U+FFFF is two "other" characters. Well-formed UTF-8 text is cut where it
// lies, with the same pieces, so a large text is not held again as UTF-16. Each piece, as UTF-8
// bytes, is one token when it is one, else the byte-pair merge of its bytes (merge.h; a piece
// of 256 KiB or more by long_merge.h, in a fraction of the memory and with the same tokens).
// Special-token texts are not recognised: they are encoded like any other text. Nothing is
// decoded.
//
// Ill-formed input never fails: ill-formed UTF-8 is read with each maximal ill-formed
// sequence as U+FFFD, and a lone surrogate in UTF-16 input is one "other" character to the
// pattern whose bytes are those of U+FFFD.
//
// An Encoding is immutable; copies and the encodings of separate cl100k_base() calls share
// the rank tables (built once per process) and nothing else that changes. encode() may run
// on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/tiktoken/pattern.h"
#include "internal/tiktoken/rank_table.h"
#include "internal/tiktoken/rank_text.h"

namespace tavik::internal::tiktoken {

// Special-token text -> id.
using SpecialTokens = std::unordered_map<std::string, std::int32_t>;

class Encoding {
 public:
  // Builds the piece table and the inverse special-token map. Raises core::Failure when a
  // rank lies outside 0 .. ranks.size()-1.
  Encoding(const Ranks& ranks, SpecialTokens special_tokens, Pattern pattern);

  // The ids of `text` in order. Raises what the pattern's match walk raises
  // (pcre2::Pcre2Error::Code when a library limit is reached); then no ids are returned.
  std::vector<std::int32_t> encode(std::u16string_view text) const;
  // The same for UTF-8 text.
  std::vector<std::int32_t> encode(std::string_view text) const;

  // How many ids `encode` gives for the text, without holding them.
  std::size_t count(std::string_view text) const;

  // Appends the rank of each byte of `piece`, kNoRank for a byte that is no token.
  void lookup(std::string_view piece, std::vector<std::int32_t>& ranks) const;

  // Rewrites the ranks of one piece's parts into its merged tokens. A rank that names no
  // token (kNoRank, say) stays as it is and joins no neighbour.
  void merge(std::vector<std::int32_t>& ranks) const;

  // Stored with the encoding; encode() does not consult them.
  const SpecialTokens& special_tokens() const { return special_tokens_; }
  const std::unordered_map<std::int32_t, std::string>& special_token_texts() const {
    return special_token_texts_;
  }

 private:
  friend Encoding cl100k_base();
  Encoding(std::shared_ptr<const RankTable> table, SpecialTokens special_tokens, Pattern pattern);

  std::shared_ptr<const RankTable> table_;
  SpecialTokens special_tokens_;
  std::unordered_map<std::int32_t, std::string> special_token_texts_;
  Pattern pattern_;
};

// A new cl100k_base encoding built from the compiled-in rank file and split pattern. Raises
// the error of a malformed rank line (core::Failure) or of the pattern's compilation
// (pcre2::Pcre2Error); with the carried constants neither happens.
Encoding cl100k_base();

}  // namespace tavik::internal::tiktoken
