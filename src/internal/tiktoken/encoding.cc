#include "internal/tiktoken/encoding.h"

#include "core/utf16.h"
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

// The ids of one piece: itself when it is a token, else the merge of its bytes.
void encode_piece(RankCache& ranks, std::string_view piece, std::vector<Part>& parts,
                  std::vector<std::int32_t>& out) {
  const std::int32_t whole = ranks.find(piece);
  if (whole != kNoRank) {
    out.push_back(whole);
    return;
  }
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
  return encode(core::utf16::from_utf8(text));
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
