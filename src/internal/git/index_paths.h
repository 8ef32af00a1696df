// What the ignore checker needs of a repository's index, taken from the raw output of
// `git ls-files -z -s -t` run at the top of the work tree: which paths git counts as tracked
// when it checks ignore rules (an entry itself, or a directory that holds one), which entries
// are submodules, and whether a .gitignore is in the index but not in the work tree (a sparse
// checkout's skip-worktree entry), whose patterns only git can then read.
//
// No I/O, no state beyond what `parse` builds. Paths are relative to the top of the work tree,
// with "/" between components and at neither end, compared byte for byte as git does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavik::internal::git {

class IndexPaths {
 public:
  // From records "<tag> <mode> <object> <stage>\t<path>", each ended by a NUL; none when the
  // listing is not in that form.
  static std::optional<IndexPaths> parse(std::string_view listing);

  // Whether `rel` is an entry of the index or a directory holding one.
  bool tracked(std::string_view rel) const;

  // The submodule (an entry of mode 160000) whose directory holds `rel`, if any.
  std::optional<std::string> submodule_of(std::string_view rel) const;

  // Whether some .gitignore of the index is marked skip-worktree.
  bool has_skipped_gitignore() const { return skipped_gitignore_; }

  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::string> entries_;  // sorted byte by byte
  std::unordered_set<std::string> submodules_;
  bool skipped_gitignore_ = false;
};

}  // namespace tavik::internal::git
