#include "internal/tiktoken/long_merge.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>

namespace tavik::internal::tiktoken {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

class LongMerge {
 public:
  LongMerge(RankCache& ranks, std::string_view piece)
      : ranks_(ranks), piece_(piece), n_(piece.size()), words_((n_ + 63) / 64, ~std::uint64_t{0}) {
    // At first every byte is a part of its own.
    if (n_ % 64 != 0) words_.back() = (std::uint64_t{1} << (n_ % 64)) - 1;
    leaves_ = std::bit_ceil(std::max<std::size_t>(words_.size(), 1));
    tree_.assign(2 * leaves_, kNoRank);
    for (std::size_t b = 0; b < words_.size(); ++b) tree_[leaves_ + b] = block_minimum(b);
    for (std::size_t t = leaves_ - 1; t >= 1; --t)
      tree_[t] = std::min(tree_[2 * t], tree_[2 * t + 1]);
  }

  void run() {
    for (;;) {
      const std::int32_t r = lowest_rank();
      if (r == kNoRank) return;
      for (std::size_t b = leftmost_at_most(0, r); b != kNone; b = leftmost_at_most(b + 1, r)) {
        set_bound(b, walk(b, r));
      }
    }
  }

  std::size_t parts() const {
    std::size_t count = 0;
    for (std::uint64_t w : words_) count += static_cast<std::size_t>(std::popcount(w));
    return count;
  }

  void ranks(std::vector<std::int32_t>& out) {
    for (std::size_t i = 0; i < n_; i = next_start(i)) out.push_back(find(i, next_start(i)));
  }

 private:
  bool starts(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }

  // The start of the part after the one at `i`, or n_.
  std::size_t next_start(std::size_t i) const {
    std::size_t w = (i + 1) / 64;
    if (w >= words_.size()) return n_;
    std::uint64_t bits =
        (i + 1) % 64 == 0 ? words_[w] : words_[w] & (~std::uint64_t{0} << ((i + 1) % 64));
    while (bits == 0) {
      if (++w == words_.size()) return n_;
      bits = words_[w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }

  // The start of the part before the one at `i`, or kNone.
  std::size_t prev_start(std::size_t i) const {
    if (i == 0) return kNone;
    std::size_t w = (i - 1) / 64;
    std::uint64_t bits = words_[w] & (~std::uint64_t{0} >> (63 - (i - 1) % 64));
    while (bits == 0) {
      if (w == 0) return kNone;
      bits = words_[--w];
    }
    return w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
  }

  std::int32_t find(std::size_t from, std::size_t to) {
    return ranks_.find(piece_.substr(from, to - from));
  }

  // The rank of the pair of the part at `i` and the next one.
  std::int32_t pair_rank(std::size_t i) {
    const std::size_t j = next_start(i);
    if (j >= n_) return kNoRank;
    const std::size_t end = next_start(j);
    if (end - i > ranks_.table().longest()) return kNoRank;
    return find(i, end);
  }

  std::int32_t block_minimum(std::size_t b) {
    std::int32_t least = kNoRank;
    for (std::uint64_t bits = words_[b]; bits != 0; bits &= bits - 1) {
      least = std::min(least, pair_rank(b * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    }
    return least;
  }

  void set_bound(std::size_t b, std::int32_t bound) {
    std::size_t t = leaves_ + b;
    tree_[t] = bound;
    for (t /= 2; t >= 1; t /= 2) tree_[t] = std::min(tree_[2 * t], tree_[2 * t + 1]);
  }

  // A pair of rank `rank` now starts at `i`: its block's bound may have to come down.
  void lower_bound(std::size_t i, std::int32_t rank) {
    if (rank < tree_[leaves_ + i / 64]) set_bound(i / 64, rank);
  }

  // The lowest rank of all pairs, made exact: a block whose bound is stale is looked at again
  // until the lowest bound is a pair's.
  std::int32_t lowest_rank() {
    for (;;) {
      const std::int32_t r = tree_[1];
      if (r == kNoRank) return r;
      const std::size_t b = leftmost_at_most(0, r);
      const std::int32_t exact = block_minimum(b);
      if (exact == r) return r;
      set_bound(b, exact);
    }
  }

  // The first block from `from` on whose bound is at most `r`, or kNone.
  std::size_t leftmost_at_most(std::size_t from, std::int32_t r) const {
    if (from >= words_.size()) return kNone;
    std::size_t t = leaves_ + from;
    if (tree_[t] <= r) return from;
    // Up while the rest of the subtree to the right holds nothing, then down to its first leaf.
    for (;;) {
      while (t % 2 == 1) {
        t /= 2;
        if (t <= 1) return kNone;
      }
      ++t;
      if (tree_[t] <= r) break;
    }
    while (t < leaves_) t = tree_[2 * t] <= r ? 2 * t : 2 * t + 1;
    const std::size_t b = t - leaves_;
    return b < words_.size() ? b : kNone;
  }

  // Merges every pair of rank `r` that starts in block `b`, in order, with what each forms;
  // returns a bound for the block afterwards: the least of the ranks its pairs had when they
  // were seen and of those that the merges formed in it.
  std::int32_t walk(std::size_t b, std::int32_t r) {
    walked_ = b;
    walked_least_ = kNoRank;
    const std::size_t end = std::min(n_, (b + 1) * 64);
    std::size_t i = starts(b * 64) ? b * 64 : next_start(b * 64);
    while (i < end) {
      const std::int32_t rank = pair_rank(i);
      if (rank == r) {
        merge(i, r);
      } else {
        walked_least_ = std::min(walked_least_, rank);
      }
      i = next_start(i);
    }
    walked_ = kNone;
    return walked_least_;
  }

  // Merges the pair at `i` (of rank r), then every pair of rank r or lower that the merges
  // form, lowest rank and leftmost first; pairs of higher ranks are left to later rounds.
  void merge(std::size_t i, std::int32_t r) {
    cascade_.clear();
    join(i, r);
    while (!cascade_.empty()) {
      std::pop_heap(cascade_.begin(), cascade_.end(), std::greater<>());
      const std::uint64_t top = cascade_.back();
      cascade_.pop_back();
      const auto rank = static_cast<std::int32_t>(top >> 32);
      const auto at = static_cast<std::size_t>(static_cast<std::uint32_t>(top));
      // A pair changed since it was noted was noted again as it is now.
      if (starts(at) && pair_rank(at) == rank) join(at, r);
    }
  }

  void join(std::size_t i, std::int32_t r) {
    const std::size_t j = next_start(i);
    words_[j / 64] &= ~(std::uint64_t{1} << (j % 64));
    note(prev_start(i), r);
    note(i, r);
  }

  void note(std::size_t i, std::int32_t r) {
    if (i == kNone) return;
    const std::int32_t rank = pair_rank(i);
    if (rank == kNoRank) return;
    if (rank > r) {
      if (i / 64 == walked_) {
        walked_least_ = std::min(walked_least_, rank);
      } else {
        lower_bound(i, rank);
      }
      return;
    }
    cascade_.push_back((static_cast<std::uint64_t>(static_cast<std::uint32_t>(rank)) << 32) | i);
    std::push_heap(cascade_.begin(), cascade_.end(), std::greater<>());
  }

  RankCache& ranks_;
  std::string_view piece_;
  std::size_t n_;
  // Bit i set: a part starts at byte i.
  std::vector<std::uint64_t> words_;
  // Per block of 64 bytes, a rank below every pair starting in it, and the minimums above.
  std::size_t leaves_ = 1;
  std::vector<std::int32_t> tree_;
  std::vector<std::uint64_t> cascade_;
  // The block being walked, and the least rank seen in it so far.
  std::size_t walked_ = kNone;
  std::int32_t walked_least_ = kNoRank;
};

bool every_byte_a_token(const RankTable& table, std::string_view piece) {
  for (int b = 0; b < 256; ++b) {
    if (!table.holds(table.byte_rank(static_cast<unsigned char>(b)))) {
      for (char c : piece) {
        if (!table.holds(table.byte_rank(static_cast<unsigned char>(c)))) return false;
      }
      return true;
    }
  }
  return true;
}

}  // namespace

bool merge_long_piece(RankCache& ranks, std::string_view piece, std::vector<std::int32_t>& out) {
  if (piece.size() >= 0xFFFFFFFFu || !every_byte_a_token(ranks.table(), piece)) return false;
  LongMerge merge(ranks, piece);
  merge.run();
  merge.ranks(out);
  return true;
}

std::optional<std::size_t> count_long_piece(RankCache& ranks, std::string_view piece) {
  if (piece.size() >= 0xFFFFFFFFu || !every_byte_a_token(ranks.table(), piece)) return std::nullopt;
  LongMerge merge(ranks, piece);
  merge.run();
  return merge.parts();
}

}  // namespace tavik::internal::tiktoken
