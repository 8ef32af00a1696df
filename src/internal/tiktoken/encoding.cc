#include "internal/tiktoken/encoding.h"

#include <optional>

#include "core/utf16.h"
#include "core/utf8.h"
#include "internal/tiktoken/long_merge.h"
#include "internal/tiktoken/merge.h"
#include "internal/tiktoken/mergeable_ranks.h"

namespace tavik::internal::tiktoken {

namespace {

SpecialTokens cl100k_base_special_tokens() {
  return {
      {"<|endoftext|>", 100257},  {"<|fim_prefix|>", 100258},  {"<|fim_middle|>", 100259},
      {"<|fim_suffix|>", 100260}, {"<|endofprompt|>", 100276},
  };
}

// From this length on a piece is merged by long_merge.h, in under a byte a byte where merge.h's
// heap takes sixty (15 MiB at this length); shorter pieces merge faster by the heap.
constexpr std::size_t kLongPieceBytes = 256 * 1024;

// The ids of one piece: itself when it is a token, else the merge of its bytes.
void encode_piece(RankCache& ranks, std::string_view piece, std::vector<Part>& parts,
                  std::vector<std::int32_t>& out) {
  const std::int32_t whole = ranks.find(piece);
  if (whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  if (piece.size() >= kLongPieceBytes && merge_long_piece(ranks, piece, out)) return;
  parts.clear();
  for (std::size_t i = 0; i < piece.size(); ++i) {
    parts.push_back(Part{i, ranks.table().byte_rank(static_cast<unsigned char>(piece[i]))});
  }
  merge_parts(ranks, piece, parts);
  for (const Part& part : parts) out.push_back(part.rank);
}

}  // namespace

Encoding::Encoding(const Ranks& ranks, SpecialTokens special_tokens, Pattern pattern)
    : Encoding(std::make_shared<const RankTable>(ranks), std::move(special_tokens),
               std::move(pattern)) {}

Encoding::Encoding(std::shared_ptr<const RankTable> table, SpecialTokens special_tokens,
                   Pattern pattern)
    : table_(std::move(table)),
      special_tokens_(std::move(special_tokens)),
      pattern_(std::move(pattern)) {
  for (const auto& [text, id] : special_tokens_) special_token_texts_[id] = text;
}

std::vector<std::int32_t> Encoding::encode(std::u16string_view text) const {
  std::vector<std::int32_t> out;
  // Source text averages about four bytes a token.
  out.reserve(text.size() / 4);
  std::string piece;
  std::vector<Part> parts;
  RankCache ranks(*table_, text.size());
  pattern_.split(text, [&](std::u16string_view units) {
    piece = core::utf16::to_utf8(units);
    encode_piece(ranks, piece, parts, out);
  });
  return out;
}

std::vector<std::int32_t> Encoding::encode(std::string_view text) const {
  // Well-formed text is cut where it lies; only ill-formed text, whose pieces hold U+FFFD,
  // goes through its UTF-16 form.
  if (core::utf8::is_valid(text)) {
    std::vector<std::int32_t> out;
    out.reserve(text.size() / 4);
    std::vector<Part> parts;
    RankCache ranks(*table_, text.size());
    if (pattern_.split_utf8(
            text, [&](std::string_view piece) { encode_piece(ranks, piece, parts, out); })) {
      return out;
    }
  }
  return encode(core::utf16::from_utf8(text));
}

std::size_t Encoding::count(std::string_view text) const {
  if (!core::utf8::is_valid(text)) return encode(text).size();
  std::size_t n = 0;
  std::vector<std::int32_t> ids;
  std::vector<Part> parts;
  RankCache ranks(*table_, text.size());
  const bool split = pattern_.split_utf8(text, [&](std::string_view piece) {
    if (piece.size() >= kLongPieceBytes && ranks.find(piece) == kNoRank) {
      if (const std::optional<std::size_t> long_count = count_long_piece(ranks, piece)) {
        n += *long_count;
        return;
      }
    }
    ids.clear();
    encode_piece(ranks, piece, parts, ids);
    n += ids.size();
  });
  return split ? n : encode(text).size();
}

void Encoding::lookup(std::string_view piece, std::vector<std::int32_t>& ranks) const {
  for (char byte : piece) ranks.push_back(table_->byte_rank(static_cast<unsigned char>(byte)));
}

void Encoding::merge(std::vector<std::int32_t>& ranks) const {
  std::string piece;
  std::vector<Part> parts;
  parts.reserve(ranks.size());
  for (std::int32_t rank : ranks) {
    parts.push_back(Part{piece.size(), rank});
    if (table_->holds(rank)) piece += table_->piece(rank);
  }
  RankCache cache(*table_, parts.size());
  merge_parts(cache, piece, parts);
  ranks.clear();
  for (const Part& part : parts) ranks.push_back(part.rank);
}

Encoding cl100k_base() {
  // The rank tables are the same for every encoding and never change, so one process builds
  // them once; each encoding still gets its own compiled pattern and special-token maps.
  static const std::shared_ptr<const RankTable> table =
      std::make_shared<const RankTable>(parse_ranks(cl100k_base_mergeable_ranks()));
  return Encoding(table, cl100k_base_special_tokens(), Pattern(kCl100kBasePattern));
}

}  // namespace tavik::internal::tiktoken
