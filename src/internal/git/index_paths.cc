/*
 * Turns the NUL-separated index listing into a sorted, duplicate-free vector of paths, a set of
 * submodule paths and one flag, then answers path questions from them. `parse` makes a single pass
 * over the records and sorts at the end, because both searches in `tracked` are binary and depend
 * on that order. `submodule_of` probes the hash set with the ancestor directories of a path
 * instead.
 */
#include "internal/git/index_paths.h"

#include <algorithm>

namespace tavik::internal::git {

namespace {

constexpr std::string_view kSubmoduleMode = "160000";
// The tag `ls-files -t` gives an entry marked skip-worktree.
constexpr char kSkipWorktreeTag = 'S';

}  // namespace

std::optional<IndexPaths> IndexPaths::parse(std::string_view listing) {
  IndexPaths out;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view record = listing.substr(0, end);
    listing.remove_prefix(end + 1);
    const std::size_t tab = record.find('\t');
    // The size test must come before record[1] is read. The first tab ends the fields, so later
    // tabs belong to the path.
    if (tab == std::string_view::npos || record.size() < 2 || record[1] != ' ') return std::nullopt;
    const char tag = record[0];
    const std::string_view fields = record.substr(2, tab - 2);
    const std::string_view path = record.substr(tab + 1);
    const std::size_t space = fields.find(' ');
    if (space == std::string_view::npos || path.empty()) return std::nullopt;
    const std::string_view mode = fields.substr(0, space);
    if (mode == kSubmoduleMode) out.submodules_.emplace(path);
    // "/.gitignore" is 11 bytes, so a longer path has a directory name before the slash.
    if (tag == kSkipWorktreeTag &&
        (path == ".gitignore" || (path.size() > 11 && path.ends_with("/.gitignore")))) {
      out.skipped_gitignore_ = true;
    }
    out.entries_.emplace_back(path);
  }
  std::sort(out.entries_.begin(), out.entries_.end());
  // An unmerged path has one entry per stage.
  out.entries_.erase(std::unique(out.entries_.begin(), out.entries_.end()), out.entries_.end());
  return out;
}

bool IndexPaths::tracked(std::string_view rel) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), rel,
                             [](const std::string& e, std::string_view r) { return e < r; });
  if (it == entries_.end()) return false;
  if (*it == rel) return true;
  // The entries below `rel` are those that begin with rel + "/", and they stand together.
  const std::string dir = std::string(rel) + "/";
  // A second search is needed because "a-b" sorts between "a" and "a/b": looking for "a" can stop
  // at "a-b" although "a/b" is present.
  it = std::lower_bound(it, entries_.end(), dir,
                        [](const std::string& e, const std::string& d) { return e < d; });
  return it != entries_.end() && it->starts_with(dir);
}

std::optional<std::string> IndexPaths::submodule_of(std::string_view rel) const {
  if (submodules_.empty()) return std::nullopt;
  // For "sub/x/y" this tries "sub", then "sub/x", so the outermost submodule wins; the full path
  // itself is not tried.
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos;
       slash = rel.find('/', slash + 1)) {
    const std::string above(rel.substr(0, slash));
    if (submodules_.count(above) != 0) return above;
  }
  return std::nullopt;
}

}  // namespace tavik::internal::git
