// The two uses the system makes of `git`: a unified diff of two texts (optionally numbered with
// old and new line numbers in a gutter) and the test of paths against a repository's ignore
// rules.
//
// `git` is found on PATH and run through the command runner: every argument separately, no
// time limit, the server's environment without the model service's key variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/async.h"

namespace tavik::internal::git {

using async::Async;

// git's unified diff of the two texts as files "original" and "modified" (no prefixes, three
// lines of context), trimmed of " \n\r\t"; equal texts give "". With `line_numbers` the
// diff is rewritten by `add_line_number_to_diff`. The files live in a temporary directory
// that is gone afterwards. The exit status is not looked at. Raises the errors of the
// directory, the writes, the start of git and the numbering.
Async<std::string> generate_git_diff(std::string old_text, std::string new_text, bool line_numbers);

// The diff with each body line of a hunk prefixed by its kind and its old and new line
// numbers, right-aligned in a shared width, and " │"; lines outside hunks, hunk headers and
// hunks whose header gives a range without a count are unchanged. A "\ No newline" remark
// takes the kind of the line before it. Raises `core::StrConvError` "value out of range" for
// a header number beyond 32 bits.
std::string add_line_number_to_diff(std::string_view diff);

// The paths git reports as ignored, in its order, as they were given: git answers with
// NUL-separated paths, which it never quotes. Status 1 (none ignored) gives the empty list; any
// other non-zero status raises `spawn::Failed` with the run. A path that begins with "-" is
// still a path. For many checks in a row see ignore_checker.h.
Async<std::vector<std::string>> check_ignore(std::vector<std::string> paths,
                                             std::optional<std::string> cwd = std::nullopt);

// Whether git reports exactly this path as ignored; raises what `check_ignore` raises.
Async<bool> is_ignored(std::string path, std::optional<std::string> cwd = std::nullopt);

}  // namespace tavik::internal::git
