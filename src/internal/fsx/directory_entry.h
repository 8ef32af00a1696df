// One entry of a directory listing and the order listings come in.
//
// Entries compare field by field (`path`, `name`, `kind`); texts compare shorter first and,
// at equal length, by UTF-16 code units. Since every path of one listing starts with the same
// directory, a sorted listing is ordered by name length first: a, b, aa, ab, abc.
#pragma once

#include <string>
#include <string_view>

#include "internal/fsx/file_kind.h"

namespace tavik::internal::fsx {

// The system's general text order: the text with fewer UTF-16 code units is smaller; texts of
// equal length compare by code units. Negative, 0 or positive.
int compare_text(std::string_view a, std::string_view b);

struct DirectoryEntry {
  // The listed directory joined with `name`.
  std::string path;
  // The entry's name as the directory holds it.
  std::string name;
  // The entry itself, links not followed.
  FileKind kind = FileKind::Unknown;
};

int compare(const DirectoryEntry& a, const DirectoryEntry& b);
bool equal(const DirectoryEntry& a, const DirectoryEntry& b);

inline bool operator==(const DirectoryEntry& a, const DirectoryEntry& b) {
  return equal(a, b);
}
inline bool operator<(const DirectoryEntry& a, const DirectoryEntry& b) {
  return compare(a, b) < 0;
}

}  // namespace tavik::internal::fsx
