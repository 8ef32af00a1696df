#include "todo/task_text.h"

#include <optional>

namespace tavik::todo {

namespace {

constexpr std::string_view kOpen = "<task>";
constexpr std::string_view kClose = "</task>";

bool is_marker_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of `text`'s white space from `from` on.
std::size_t spaces_from(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_marker_space(text[end])) ++end;
  return end;
}

}  // namespace

std::vector<std::string> extract_task_tags(std::string_view text) {
  std::vector<std::string> out;
  std::optional<std::string> open;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(kOpen)) {
      open.emplace();
      i += kOpen.size();
    } else if (rest.starts_with(kClose)) {
      if (open) out.push_back(std::move(*open));
      open.reset();
      i += kClose.size();
    } else {
      // The tags are ASCII, so taking bytes one by one keeps every multi-byte character whole.
      if (open) open->push_back(text[i]);
      ++i;
    }
  }
  return out;
}

std::string_view remove_list_prefixes(std::string_view text) {
  // The three markers cannot both match, so the longest match is the one that matches.
  std::size_t cut = 0;
  if (!text.empty() && (text[0] == '*' || text[0] == '-')) {
    cut = spaces_from(text, 1);
  } else {
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    if (digits > 0 && digits < text.size() && text[digits] == '.') {
      cut = spaces_from(text, digits + 1);
    }
  }
  return text.substr(cut);
}

}  // namespace tavik::todo
