// The search for the first place at which one of a few literals begins, in UTF-16 code units
// (the matching machine's text) or UTF-8 bytes (the file search's text).
//
// Each literal is looked for through one of its units, the one least often seen in source code
// and prose (a "q" before an "e", an upper-case letter or a sign before a lower-case letter):
// the text is scanned for the chosen units, up to three of them sixteen bytes at a time, and
// where one stands the whole literal is compared. With more than three distinct units the scan
// tests each unit against a table. So a search costs about one comparison per unit of text plus
// one per place where a rare unit stands.
//
// No I/O, no errors, immutable once built; the literals are copied in. Example:
//
//   const LiteralFinder<char> f({"unique_ptr", "shared_ptr", "weak_ptr"});
//   f.find("a weak_ptr and a shared_ptr") == 2
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace regexp::internal::ast {

// How often a unit is seen in source code and prose, from 0 (almost never) to 255: a guess by
// hand that only has to order units roughly. Units above the ASCII range count as rare in
// UTF-16 text; in UTF-8 text they are the bytes of every non-ASCII letter and count as common.
constexpr uint8_t ascii_unit_frequency(unsigned char c) {
  if (c == ' ') return 255;
  if (c == 'e') return 230;
  if (c == 't' || c == 'a' || c == 'o' || c == 'i' || c == 'n' || c == 's' || c == 'r') return 200;
  if (c == '_') return 180;  // in identifiers of most languages
  if (c == '\t' || c == 'l' || c == 'h' || c == 'd' || c == 'c' || c == 'u') return 170;
  if (c == 'm' || c == 'p' || c == 'f' || c == '(' || c == ')' || c == ',' || c == '.' ||
      c == ';' || c == '"' || c == '=' || c == '*' || c == '/') {
    return 140;
  }
  if (c == 'g' || c == 'b' || c == 'y' || c == 'w' || c == 'v' || c == '0' || c == '1' ||
      c == '-' || c == ':' || c == '{' || c == '}' || c == '<' || c == '>' || c == '\'') {
    return 110;
  }
  if (c == 'k' || c == 'x' || c == '2' || c == '#' || c == '[' || c == ']' || c == '&') return 80;
  if ((c >= '3' && c <= '9') || c == 'j' || c == 'q' || c == 'z') return 60;
  if (c >= 'A' && c <= 'Z') return c == 'E' || c == 'T' || c == 'S' || c == 'A' ? 70 : 50;
  if (c < 0x20 || c == 0x7F) return 5;
  return 40;  // the other signs
}

template <class Unit>
constexpr uint8_t unit_frequency(Unit u) {
  const auto v = static_cast<std::make_unsigned_t<Unit>>(u);
  if (v < 0x80) return ascii_unit_frequency(static_cast<unsigned char>(v));
  return sizeof(Unit) == 1 ? 150 : 20;
}

template <class Unit>
class LiteralFinder {
 public:
  using String = std::basic_string<Unit>;
  using View = std::basic_string_view<Unit>;
  static constexpr std::size_t npos = View::npos;

  // Finds nothing.
  LiteralFinder() = default;

  // The literals must not be empty.
  explicit LiteralFinder(std::vector<String> literals) {
    // Each literal by its own rarest unit, or all of them by the units at one offset (which
    // keeps the variants of a case-folded word to two units); whichever scans for rarer units,
    // as long as there are at most three.
    std::vector<std::size_t> offsets(literals.size(), 0);
    for (std::size_t i = 0; i < literals.size(); ++i) {
      for (std::size_t k = 1; k < literals[i].size(); ++k) {
        if (unit_frequency(literals[i][k]) < unit_frequency(literals[i][offsets[i]])) {
          offsets[i] = k;
        }
      }
    }
    int best = cost(literals, offsets);
    std::size_t shortest = literals.empty() ? 0 : literals[0].size();
    for (const String& text : literals) shortest = std::min(shortest, text.size());
    for (std::size_t at = 0; at < shortest; ++at) {
      const std::vector<std::size_t> same(literals.size(), at);
      const int c = cost(literals, same);
      if (c < best) {
        best = c;
        offsets = same;
      }
    }
    for (std::size_t i = 0; i < literals.size(); ++i) {
      const Unit unit = literals[i][offsets[i]];
      max_offset_ = std::max(max_offset_, offsets[i]);
      needles_.push_back(Needle{std::move(literals[i]), offsets[i], unit});
      if (std::find(units_.begin(), units_.begin() + std::min(unit_count_, units_.size()), unit) ==
          units_.begin() + std::min(unit_count_, units_.size())) {
        if (unit_count_ < units_.size()) units_[unit_count_] = unit;
        ++unit_count_;
      }
    }
    // The needles of one unit stand together, so that a unit found is checked against its own.
    std::stable_sort(needles_.begin(), needles_.end(),
                     [](const Needle& a, const Needle& b) { return a.unit < b.unit; });
    if (unit_count_ > units_.size()) {
      table_.assign(kTableSize / 64, 0);
      for (const Needle& n : needles_) {
        const std::size_t slot = index_of(n.unit);
        table_[slot >> 6] |= uint64_t{1} << (slot & 63);
      }
    }
  }

  bool empty() const { return needles_.empty(); }

  // The least index at or behind `from` at which one of the literals begins, or npos.
  std::size_t find(View text, std::size_t from = 0) const {
    if (needles_.empty()) return npos;
    std::size_t best = npos;
    for (std::size_t j = next_unit(text, from); j != npos; j = next_unit(text, j + 1)) {
      // A later unit can only begin a literal behind the one found.
      if (best != npos && j > best + max_offset_) break;
      const Unit unit = text[j];
      auto n = std::lower_bound(needles_.begin(), needles_.end(), unit,
                                [](const Needle& x, Unit u) { return x.unit < u; });
      for (; n != needles_.end() && n->unit == unit; ++n) {
        if (j < n->offset + from) continue;
        const std::size_t start = j - n->offset;
        if (start < best && text.substr(start).starts_with(n->text)) best = start;
      }
    }
    return best;
  }

  // Whether one of the literals stands in the text.
  bool found_in(View text) const { return find(text) != npos; }

 private:
  struct Needle {
    String text;
    std::size_t offset;  // of the unit looked for
    Unit unit;
  };
  // Units of UTF-16 text go into the table by their own value; the table has a bit for each.
  static constexpr std::size_t kTableSize = sizeof(Unit) == 1 ? 256 : 65536;

  static std::size_t index_of(Unit u) { return static_cast<std::make_unsigned_t<Unit>>(u); }

  // How often the distinct units at the offsets stand in text, added up; more than three of them
  // cost more than any three, since they are tested one unit at a time.
  static int cost(const std::vector<String>& literals, const std::vector<std::size_t>& offsets) {
    std::vector<Unit> distinct;
    int sum = 0;
    for (std::size_t i = 0; i < literals.size(); ++i) {
      const Unit u = literals[i][offsets[i]];
      if (std::find(distinct.begin(), distinct.end(), u) != distinct.end()) continue;
      distinct.push_back(u);
      sum += unit_frequency(u);
    }
    return distinct.size() > 3 ? 1000000 + sum : sum;
  }

  bool in_table(Unit u) const {
    const std::size_t slot = index_of(u);
    return (table_[slot >> 6] >> (slot & 63)) & 1;
  }

  // The first index at or behind `from` where a unit looked for stands, or npos.
  std::size_t next_unit(View text, std::size_t from) const {
    if (unit_count_ > units_.size()) {
      for (std::size_t i = from; i < text.size(); ++i) {
        if (in_table(text[i])) return i;
      }
      return npos;
    }
#ifdef __SSE2__
    if (unit_count_ == 1) return scan<1>(text, from);
    if (unit_count_ == 2) return scan<2>(text, from);
    return scan<3>(text, from);
#else
    for (std::size_t i = from; i < text.size(); ++i) {
      for (std::size_t k = 0; k < unit_count_; ++k) {
        if (text[i] == units_[k]) return i;
      }
    }
    return npos;
#endif
  }

#ifdef __SSE2__
  // The scan for `k` distinct units, sixteen bytes at a time; the last bytes of a text of at
  // least sixteen are taken by one more load that ends at its end, with the lanes already
  // scanned masked off.
  template <int k>
  std::size_t scan(View text, std::size_t from) const {
    constexpr std::size_t kLanes = 16 / sizeof(Unit);
    const std::size_t n = text.size();
    const Unit* s = text.data();
    const __m128i a = splat(units_[0]);
    const __m128i b = splat(units_[k > 1 ? 1 : 0]);
    const __m128i c = splat(units_[k > 2 ? 2 : 0]);
    const auto hits = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      __m128i hit = equal(v, a);
      if constexpr (k > 1) hit = _mm_or_si128(hit, equal(v, b));
      if constexpr (k > 2) hit = _mm_or_si128(hit, equal(v, c));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    std::size_t i = from;
    for (; i + kLanes <= n; i += kLanes) {
      if (const unsigned mask = hits(i)) return i + __builtin_ctz(mask) / sizeof(Unit);
    }
    if (i >= n) return npos;
    if (n >= kLanes) {
      const std::size_t last = n - kLanes;
      const unsigned mask = hits(last) & (~0u << ((i - last) * sizeof(Unit)));
      return mask != 0 ? last + __builtin_ctz(mask) / sizeof(Unit) : npos;
    }
    for (; i < n; ++i) {
      if (s[i] == units_[0] || (k > 1 && s[i] == units_[1]) || (k > 2 && s[i] == units_[2])) {
        return i;
      }
    }
    return npos;
  }

  static __m128i splat(Unit u) {
    if constexpr (sizeof(Unit) == 1) {
      return _mm_set1_epi8(static_cast<char>(u));
    } else {
      return _mm_set1_epi16(static_cast<short>(u));
    }
  }
  static __m128i equal(__m128i v, __m128i u) {
    if constexpr (sizeof(Unit) == 1) {
      return _mm_cmpeq_epi8(v, u);
    } else {
      return _mm_cmpeq_epi16(v, u);
    }
  }
#endif

  std::vector<Needle> needles_;
  std::array<Unit, 3> units_{};
  std::size_t unit_count_ = 0;  // distinct units looked for (only the first three are kept)
  std::size_t max_offset_ = 0;
  std::vector<uint64_t> table_;  // with more than three distinct units: a bit per unit
};

// The search for a literal some of whose positions allow any of a few code units, as a
// case-folded word does ("n" or "N", then "a" or "A", ...; "s", "S" or U+017F): the text is
// scanned for the units of the position least often seen, as LiteralFinder scans for one unit,
// and where one stands every position around it is compared.
//
// No I/O, no errors, immutable once built. Example:
//
//   const FoldedLiteralFinder f({{u'n', u'N'}, {u'o', u'O'}});
//   f.find(u"a No") == 2
class FoldedLiteralFinder {
 public:
  using View = std::u16string_view;
  static constexpr std::size_t npos = View::npos;
  // The units a position allows, one to three of them.
  using Position = std::vector<char16_t>;

  // Finds nothing.
  FoldedLiteralFinder() = default;

  // At least one position, each of one to three distinct units.
  explicit FoldedLiteralFinder(const std::vector<Position>& positions) {
    int least = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      int frequency = 0;
      for (char16_t u : positions[k]) frequency += unit_frequency(u);
      if (k == 0 || frequency < least) {
        least = frequency;
        lead_ = k;
      }
      // Unused slots repeat the first unit, so that every position compares three.
      const Position& p = positions[k];
      units_.push_back({p[0], p.size() > 1 ? p[1] : p[0], p.size() > 2 ? p[2] : p[0]});
    }
    std::vector<std::u16string> lead_units;
    for (char16_t u : positions[lead_]) lead_units.emplace_back(1, u);
    lead_finder_ = LiteralFinder<char16_t>(std::move(lead_units));
  }

  bool empty() const { return units_.empty(); }
  std::size_t size() const { return units_.size(); }

  // Whether the literal begins at `at`.
  bool starts_at(View text, std::size_t at) const {
    if (at > text.size() || text.size() - at < units_.size()) return false;
    const char16_t* s = text.data() + at;
    for (std::size_t k = 0; k < units_.size(); ++k) {
      const std::array<char16_t, 3>& p = units_[k];
      if (s[k] != p[0] && s[k] != p[1] && s[k] != p[2]) return false;
    }
    return true;
  }

  // The least index at or behind `from` at which the literal begins, or npos.
  std::size_t find(View text, std::size_t from = 0) const {
    if (units_.empty()) return npos;
    for (std::size_t j = lead_finder_.find(text, from + lead_); j != npos;
         j = lead_finder_.find(text, j + 1)) {
      if (starts_at(text, j - lead_)) return j - lead_;
    }
    return npos;
  }

 private:
  std::vector<std::array<char16_t, 3>> units_;  // per position
  std::size_t lead_ = 0;                        // the position scanned for
  LiteralFinder<char16_t> lead_finder_;         // its units
};

}  // namespace regexp::internal::ast
