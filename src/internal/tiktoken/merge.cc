#include "internal/tiktoken/merge.h"

#include <algorithm>
#include <array>

#include "internal/tiktoken/arg_min.h"

namespace tavik::internal::tiktoken {

namespace {

// The rank of the token that `left` and the part after it, `right`, ending at right_end, join
// into.
std::int32_t pair_rank(RankCache& ranks, std::string_view piece, const Part& left,
                       const Part& right, std::size_t right_end) {
  if (!ranks.table().holds(left.rank) || !ranks.table().holds(right.rank)) return kNoRank;
  return ranks.find(piece.substr(left.start, right_end - left.start));
}

// A min-heap of words with eight children a node: a node's children share one cache line, so
// a piece of a million parts costs a few lines per operation rather than twenty.
class WideHeap {
 public:
  bool empty() const { return items_.empty(); }
  std::uint64_t top() const { return items_.front(); }

  void push(std::uint64_t item) {
    std::size_t i = items_.size();
    items_.push_back(item);
    while (i > 0) {
      const std::size_t parent = (i - 1) / kArity;
      if (items_[parent] <= item) break;
      items_[i] = items_[parent];
      i = parent;
    }
    items_[i] = item;
  }

  std::uint64_t pop() {
    const std::uint64_t top = items_.front();
    items_.front() = items_.back();
    items_.pop_back();
    if (!items_.empty()) sift_down(0);
    return top;
  }

 private:
  static constexpr std::size_t kArity = 8;

  void sift_down(std::size_t i) {
    const std::uint64_t item = items_[i];
    const std::size_t n = items_.size();
    for (;;) {
      const std::size_t first = i * kArity + 1;
      if (first >= n) break;
      const std::size_t last = std::min(first + kArity, n);
      std::size_t least = first;
      for (std::size_t c = first + 1; c < last; ++c) {
        if (items_[c] < items_[least]) least = c;
      }
      if (items_[least] >= item) break;
      items_[i] = items_[least];
      i = least;
    }
    items_[i] = item;
  }

  std::vector<std::uint64_t> items_;
};

// From this many first pairs on, a counting sort over all ranks costs less than comparing.
constexpr std::size_t kCountingSortMin = 8192;

}  // namespace

void merge_by_scan(RankCache& ranks, std::string_view piece, std::vector<Part>& parts) {
  if (parts.size() < 2) return;
  std::array<std::int32_t, kScanMergeLimit> small;
  std::vector<std::int32_t> large;
  std::int32_t* pairs = small.data();
  if (parts.size() - 1 > small.size()) {
    large.resize(parts.size() - 1);
    pairs = large.data();
  }
  std::size_t pair_count = parts.size() - 1;
  const auto end_of = [&](std::size_t i) {
    return i + 1 < parts.size() ? parts[i + 1].start : piece.size();
  };
  for (std::size_t i = 0; i < pair_count; ++i) {
    pairs[i] = pair_rank(ranks, piece, parts[i], parts[i + 1], end_of(i + 1));
  }
  for (;;) {
    const std::ptrdiff_t found = arg_min(std::span<const std::int32_t>(pairs, pair_count));
    if (found < 0) break;
    const std::size_t c = static_cast<std::size_t>(found);
    parts[c].rank = pairs[c];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(c) + 1);
    std::copy(pairs + c + 1, pairs + pair_count, pairs + c);
    --pair_count;
    if (c > 0) pairs[c - 1] = pair_rank(ranks, piece, parts[c - 1], parts[c], end_of(c));
    if (c < pair_count) pairs[c] = pair_rank(ranks, piece, parts[c], parts[c + 1], end_of(c + 1));
  }
}

void merge_by_heap(RankCache& ranks, std::string_view piece, std::vector<Part>& parts) {
  const std::size_t n = parts.size();
  if (n < 2) return;
  if (n >= kHeapMergeLimit || piece.size() > kHeapMergeLimit) {
    return merge_by_scan(ranks, piece, parts);
  }
  // The parts form a linked list over their first positions; kNone ends it both ways. A
  // part's position never changes, so the leftmost of two equal pairs is the one of lower
  // index. All that a merge reads or writes of a part sits in its node: a long piece's nodes
  // lie far beyond the caches.
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Node {
    std::uint32_t start;
    std::uint32_t next;
    std::uint32_t prev;
    std::int32_t rank;
    std::int32_t pair;  // the rank of this part joined with the next, kNoRank, or kMerged
  };
  // The pair mark of a part merged into its left neighbour; no lookup gives it.
  constexpr std::int32_t kMerged = -1;
  std::vector<Node> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    nodes[i] = Node{static_cast<std::uint32_t>(parts[i].start),
                    i + 1 < n ? static_cast<std::uint32_t>(i + 1) : kNone,
                    i == 0 ? kNone : static_cast<std::uint32_t>(i - 1), parts[i].rank, kNoRank};
  }
  const auto join_rank = [&](std::uint32_t i) {
    const Node& left = nodes[i];
    if (left.next == kNone) return kNoRank;
    const Node& right = nodes[left.next];
    if (!ranks.table().holds(left.rank) || !ranks.table().holds(right.rank)) return kNoRank;
    const std::size_t end = right.next == kNone ? piece.size() : nodes[right.next].start;
    return ranks.find(piece.substr(left.start, end - left.start));
  };
  // (rank, index) packed into one word, rank above, so that words compare as pairs do. An
  // entry is stale once its pair has changed, and is dropped when it comes up.
  const auto key = [](std::int32_t rank, std::uint32_t i) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(rank)) << 32) | i;
  };
  // The first pairs, one per part, are sorted once by (rank, index); pairs formed by merging
  // go to a heap, and each step takes the lower of the two fronts. Taking the first pairs in
  // order visits the nodes of each rank from left to right, which the caches reward.
  std::vector<std::uint64_t> sorted;
  sorted.reserve(n - 1);
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    nodes[i].pair = join_rank(i);
    if (nodes[i].pair != kNoRank) sorted.push_back(key(nodes[i].pair, i));
  }
  if (sorted.size() < kCountingSortMin) {
    std::sort(sorted.begin(), sorted.end());
  } else {
    // A counting sort by rank keeps the indices ascending within each rank.
    std::vector<std::uint32_t> starts(ranks.table().size() + 1, 0);
    for (std::uint64_t k : sorted) ++starts[(k >> 32) + 1];
    for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
    std::vector<std::uint64_t> by_rank(sorted.size());
    for (std::uint64_t k : sorted) by_rank[starts[k >> 32]++] = k;
    sorted.swap(by_rank);
  }
  std::size_t cursor = 0;
  WideHeap heap;
  const auto refresh = [&](std::uint32_t i) {
    nodes[i].pair = join_rank(i);
    if (nodes[i].pair != kNoRank) heap.push(key(nodes[i].pair, i));
  };
  for (;;) {
    const bool from_sorted =
        cursor < sorted.size() && (heap.empty() || sorted[cursor] < heap.top());
    if (!from_sorted && heap.empty()) break;
    const std::uint64_t top = from_sorted ? sorted[cursor++] : heap.pop();
    // The next entry's node is read after this merge's lookups; start fetching it now.
    if (cursor < sorted.size())
      __builtin_prefetch(&nodes[static_cast<std::uint32_t>(sorted[cursor])]);
    if (!heap.empty()) __builtin_prefetch(&nodes[static_cast<std::uint32_t>(heap.top())]);
    const std::int32_t rank = static_cast<std::int32_t>(top >> 32);
    const std::uint32_t i = static_cast<std::uint32_t>(top);
    Node& node = nodes[i];
    if (node.pair != rank) continue;
    Node& absorbed = nodes[node.next];
    node.rank = rank;
    absorbed.pair = kMerged;
    node.next = absorbed.next;
    if (absorbed.next != kNone) nodes[absorbed.next].prev = i;
    refresh(i);
    if (node.prev != kNone) refresh(node.prev);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (nodes[i].pair != kMerged) parts[kept++] = Part{nodes[i].start, nodes[i].rank};
  }
  parts.resize(kept);
}

void merge_parts(RankCache& ranks, std::string_view piece, std::vector<Part>& parts) {
  if (parts.size() <= kScanMergeLimit) {
    merge_by_scan(ranks, piece, parts);
  } else {
    merge_by_heap(ranks, piece, parts);
  }
}

}  // namespace tavik::internal::tiktoken
