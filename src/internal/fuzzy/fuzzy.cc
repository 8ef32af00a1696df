#include "internal/fuzzy/fuzzy.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/lines.h"
#include "core/trim.h"

namespace tavik::internal::fuzzy {

namespace {

// The prefix function of `pattern`: for each i, the length of its longest proper border.
template <class Seq>
std::vector<std::size_t> borders(const Seq& pattern) {
  std::vector<std::size_t> border(pattern.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    while (k > 0 && !(pattern[i] == pattern[k])) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  return border;
}

// The first index at which `pattern` occurs in `text`, by Knuth-Morris-Pratt: linear in both
// sizes whatever their contents.
template <class Seq>
std::optional<std::size_t> kmp_find(const Seq& text, const Seq& pattern) {
  if (pattern.size() == 0) return 0;
  const std::vector<std::size_t> border = borders(pattern);
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (k > 0 && !(text[i] == pattern[k])) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) return i + 1 - k;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FuzzyMatch> find_match(std::string_view content, std::string_view search) {
  if (std::optional<FuzzyMatch> exact = try_exact_match(content, search)) return exact;
  return try_line_by_line_match(content, search);
}

std::optional<FuzzyMatch> try_exact_match(std::string_view content, std::string_view search) {
  const std::optional<std::size_t> at = kmp_find(content, search);
  if (!at) return std::nullopt;
  const std::size_t start_line =
      static_cast<std::size_t>(std::count(content.begin(), content.begin() + *at, '\n'));
  const std::size_t end_line =
      start_line + static_cast<std::size_t>(std::count(search.begin(), search.end(), '\n'));
  return FuzzyMatch{*at, search.size(), start_line, end_line};
}

std::optional<FuzzyMatch> try_line_by_line_match(std::string_view content,
                                                 std::string_view search) {
  // Each distinct trimmed search line gets a number; a text line that equals none of them gets
  // -1. Matching the sequences of numbers then costs one hash per line instead of string
  // comparisons that could add up to the product of the sizes.
  std::unordered_map<std::string_view, int> numbers;
  std::vector<int> wanted;
  for (std::string_view line : core::split_lines(search)) {
    const std::string_view trimmed = core::trim(line);
    if (trimmed.empty()) continue;
    wanted.push_back(numbers.emplace(trimmed, static_cast<int>(numbers.size())).first->second);
  }
  if (wanted.empty()) return std::nullopt;

  const std::vector<std::string_view> lines = core::split_lines(content);
  std::vector<int> found;
  std::vector<std::size_t> found_line;  // the line index of each element of `found`
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view trimmed = core::trim(lines[i]);
    if (trimmed.empty()) continue;
    const auto it = numbers.find(trimmed);
    found.push_back(it == numbers.end() ? -1 : it->second);
    found_line.push_back(i);
  }
  const std::optional<std::size_t> at = kmp_find(found, wanted);
  if (!at) return std::nullopt;

  const std::size_t start_line = *at == 0 ? 0 : found_line[*at - 1] + 1;
  const std::size_t end_line = found_line[*at + wanted.size() - 1];
  const std::size_t offset = static_cast<std::size_t>(lines[start_line].data() - content.data());
  const std::size_t end =
      static_cast<std::size_t>(lines[end_line].data() - content.data()) + lines[end_line].size();
  return FuzzyMatch{offset, end - offset, start_line, end_line};
}

}  // namespace tavik::internal::fuzzy
