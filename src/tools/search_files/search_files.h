// `search_files`: the model's search over the workspace, of three kinds.
//
// - "regex": every line of one file, or of every file under a directory, is matched against a
//   pattern of the system's own regular-expression engine, line by line (so "^" and "$" stand
//   at the ends of each line, and a "\r" before a line feed is part of its line). A directory
//   is walked depth first in listing order, symbolic links not followed, files taken by a
//   simple name pattern ("*", "*.<extension>", or one exact name), and with
//   `respect_gitignore` every entry but ".git" is judged as `git check-ignore` would judge it
//   (a few git processes for the whole walk, see internal/git/ignore_checker.h) and skipped
//   when ignored. The working directory's own ".vornagent" is never entered; entries whose
//   names are not UTF-8 are left out, and the message says how many and in which
//   directories. Files that are not UTF-8 are passed over. All hits are counted; the first 200
//   are shown, each with its numbered context lines. The walk lists and asks git ahead
//   (walk.h) and the files are read a few at a time ahead of the one being searched
//   (read_ahead.h), with the hits, counts and failures of walking first and then reading the
//   files one after another.
// - "tarrow_definition" and "tarrow_references": a query handed to the toolchain
//   (`vorn ide goto-definition -query Q`, `vorn ide find-references -query Q`) in the searched
//   directory, whose answer is passed on.
//
// The tool never raises: bad arguments, a path that is not there, a pattern that does not
// compile, a file that cannot be read and a toolchain that fails are failure texts. Relative
// paths, the paths of hits and the ignore checks refer to the working directory the tool is
// built around.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/async.h"
#include "core/json/json.h"
#include "regexp/regexp.h"
#include "tool/tool.h"
#include "tools/search_files/walk.h"

namespace tavik::internal::git {
class IgnoreChecker;
}

namespace tavik::tools::search_files {

using async::Async;

// At most this many hits are shown; the others are only counted.
inline constexpr std::size_t kMaxResults = 200;
// How a search reads ahead of the file it is searching: this many worker jobs at once, each
// reading up to so many files. Enough to keep a few workers busy while the walk waits on git,
// with a job costing the loop little beside the reads; few enough to leave the pool to others.
inline constexpr std::size_t kReadsInFlight = 4;
inline constexpr std::size_t kFilesPerRead = 8;

enum class SearchKind { Regex, TarrowDefinition, TarrowReferences };

// "Regex", "TarrowDefinition" or "TarrowReferences".
core::json::Json to_json(SearchKind kind);

// One hit.
struct SearchResult {
  // The numbered lines around the hit ("<n>: <text>"), joined by "\n".
  std::string context;
  // From 1.
  std::int64_t line_number = 0;
  std::string match_line;
  // Relative to the working directory.
  std::string path;

  core::json::Json to_json() const;
};

// The outcome of a regex search.
struct SearchResultData {
  SearchKind kind = SearchKind::Regex;
  std::string query;
  // The path argument, "~" expanded.
  std::string path;
  std::string file_pattern;
  std::int64_t context_lines = 0;
  std::int64_t total_matches = 0;
  // The first kMaxResults hits.
  std::vector<SearchResult> results;
  bool truncated = false;
  std::string message;

  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

// The outcome of a toolchain query.
struct TarrowToolResult {
  SearchKind kind = SearchKind::TarrowDefinition;
  std::string query;
  // The path argument, "~" expanded.
  std::string path;
  // The absolute directory the toolchain ran in.
  std::string working_directory;
  // What the query answered ("output" in the JSON form).
  std::string output_text;
  std::string message;

  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

struct SearchFilesResult {
  std::variant<SearchResultData, TarrowToolResult> value;

  // ["SearchResultData", {...}] or ["TarrowToolResult", {...}].
  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

using Result = tool::ToolResult<SearchFilesResult>;

// The tool around the working directory.
tool::Tool<SearchFilesResult> new_(std::string cwd);

// One call; never raises but `Cancelled`.
Async<Result> search_files_impl(core::json::Json args, std::string cwd);

// What `check_path` found at a path, links followed.
struct PathCheck {
  bool exists = false;
  // A regular file; when it exists and is none, it is a directory.
  bool is_file = false;
};

// Anything but a regular file or a directory, and any failure to look, does not exist.
Async<PathCheck> check_path(std::string path);

// Every file to search under `dir`, in search order. With `respect_gitignore` the entries are
// asked of `checker` (which must then be given), and `checks` is cleared when an answer failed.
// Raises what listing a directory raises.
Async<std::vector<std::string>> collect_files_recursive(std::string dir, std::string file_pattern,
                                                        std::string cwd, bool respect_gitignore,
                                                        IgnoreChecks& checks,
                                                        internal::git::IgnoreChecker* checker);

// Whether the file name is taken by the pattern: "*" takes every name, "*.<rest>" every name
// ending in ".<rest>", any other pattern only the name equal to it.
bool matches_pattern(std::string_view name, std::string_view pattern);

// The hits of the file at `path`; none for a file that is not UTF-8. Raises
// `SearchError::FileReadError` when the file cannot be read.
Async<std::vector<SearchResult>> search_in_file(std::string path, const regexp::Regexp& pattern,
                                                std::int64_t context_lines, std::string cwd);

// The definition query's text, or the toolchain's output alone when it exits with a status
// other than 0. Raises `SearchError::VornAnalysisError` when the toolchain cannot be run.
Async<std::string> goto_definition(std::string query, std::string dir);

// The references query's text. Raises `SearchError::VornAnalysisError` when the toolchain
// cannot be run or exits with a status other than 0.
Async<std::string> find_references(std::string query, std::string dir);

namespace test {
// Sets how a search reads ahead; 0 restores kReadsInFlight or kFilesPerRead.
void set_read_ahead(std::size_t reads_in_flight, std::size_t files_per_read);
}  // namespace test

}  // namespace tavik::tools::search_files
