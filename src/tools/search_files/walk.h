// The walk of a directory for a search: every file to search under it, in search order.
//
// The order is that of a plain depth-first walk: a directory's entries in listing order, each
// subdirectory's files at its place. With the ignore rules, ".git" is skipped unasked, every
// other entry is asked of git and skipped when ignored, and an answer that failed is noted in
// `IgnoreChecks`; without them nothing is skipped. Whatever the rules, the working directory's own
// ".vornagent" (the conversations, todo list and job output of the agent, which would find its
// own earlier results) is never entered, and entries whose names are not UTF-8 (which no text
// can name) are left out and counted. Regular files are taken by the name pattern,
// subdirectories entered, anything else (symbolic links above all) passed over.
//
// What makes it quicker than that plain walk, with the same files, answers and failure: before
// a directory's first subdirectory is entered, all its subdirectories that will be entered are
// listed side by side and the entries of all of them go to git in one batch, so that git is
// asked once per directory that has subdirectories rather than once per directory, and
// listings do not wait for each other. Nothing is listed or asked that the plain walk would
// skip. A listing that fails ends the walk with its error when the walk reaches it, so the
// failure is that of the first directory in search order that cannot be listed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "async/async.h"

namespace tavik::internal::git {
class IgnoreChecker;
}

namespace tavik::tools::search_files {

using async::Async;

// Whether git answered every ignore check of a search; a walk clears it for an answer that
// failed, and the search then says that the rules were not fully respected.
struct IgnoreChecks {
  bool all_answered = true;
};

// The entries a walk left out because their names are not UTF-8: how many, and the
// directories that held them, in search order.
struct LeftOut {
  std::size_t count = 0;
  std::vector<std::string> directories;
};

// Hands every file to search under `dir` to `add`, in search order. `cwd` is the working
// directory, whose ".vornagent" is not entered. With `respect_gitignore` the entries are asked of
// `checker` (which must then be given), and `checks` is cleared when an answer failed. Raises
// what listing a directory raises.
Async<void> walk_directory(const std::string& dir, const std::string& cwd,
                           const std::string& file_pattern, bool respect_gitignore,
                           IgnoreChecks& checks, internal::git::IgnoreChecker* checker,
                           LeftOut& left_out, const std::function<void(std::string)>& add);

}  // namespace tavik::tools::search_files
