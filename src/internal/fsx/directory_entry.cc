/*
 * Orders directory entries by path, then name, then kind, and tests them for equality on the same
 * three fields.
 */
#include "internal/fsx/directory_entry.h"

#include "core/utf16.h"

namespace tavik::internal::fsx {

int compare_text(std::string_view a, std::string_view b) {
  const std::size_t la = core::utf16::length(a);
  const std::size_t lb = core::utf16::length(b);
  // Length in UTF-16 units decides first, so "b" sorts before "aa"; content matters only between
  // equal lengths.
  if (la != lb) return la < lb ? -1 : 1;
  return core::utf16::compare(a, b);
}

int compare(const DirectoryEntry& a, const DirectoryEntry& b) {
  if (int c = compare_text(a.path, b.path)) return c;
  if (int c = compare_text(a.name, b.name)) return c;
  return compare(a.kind, b.kind);
}

bool equal(const DirectoryEntry& a, const DirectoryEntry& b) {
  return a.path == b.path && a.name == b.name && a.kind == b.kind;
}

}  // namespace tavik::internal::fsx
