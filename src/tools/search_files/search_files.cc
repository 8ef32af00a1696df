/*
 * Runs one search call from JSON arguments to a tool result. The arguments are decoded first, and
 * their kind then picks a regex search or a run of the `vorn` toolchain. A regex search has three
 * layers: a walk that hands out file names, a loop that takes the files' texts in the same order,
 * and a line scan that adds to one shared `Hits`. The loop runs beside the walk in a task group,
 * so their failures have to be put in order before one is raised. What either search raises
 * becomes a result text in `failure`, while a cancellation is passed on.
 */
#include "tools/search_files/search_files.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "async/task_group.h"
#include "async/try_await.h"
#include "core/error_forms.h"
#include "core/json/decode.h"
#include "core/lines.h"
#include "core/utf16.h"
#include "core/utf8.h"
#include "internal/fsx/fsx.h"
#include "internal/git/ignore_checker.h"
#include "internal/os/os.h"
#include "internal/path/path.h"
#include "internal/spawn/run.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"
#include "tools/search_files/declaration.h"
#include "tools/search_files/read_ahead.h"
#include "tools/search_files/read_texts.h"
#include "tools/search_files/search_error.h"
#include "tools/search_files/walk.h"

namespace tavik::tools::search_files {

namespace {

namespace fsx = internal::fsx;
namespace git = internal::git;
namespace path = internal::path;
namespace spawn = internal::spawn;
using core::json::Json;

const char kKindsMessage[] = "Error: 'path', 'regex' and 'kind' parameters are required";
const char kIgnoredNote[] = " Note: Some files were not searched because they are ignored by git.";
const char kCheckFailedNote[] =
    " Note: gitignore rules were not fully respected during the search as \"git check-ignore\" "
    "fails to execute properly.";

// The hits of a search: the first `limit` in full, the rest only counted.
struct Hits {
  // `search_in_file` raises this to the largest size, so that it keeps what it finds; a tool call
  // leaves it at the default.
  std::size_t limit = kMaxResults;
  std::vector<SearchResult> kept;
  std::int64_t total = 0;
};

std::string relative_to(const std::string& cwd, const std::string& file) {
  try {
    return path::relative(cwd, file);
  } catch (...) {
    // A path that cannot be made relative is shown as it is, so a hit is not lost over the form of
    // its name.
    return file;
  }
}

// The compiled pattern, and texts one of which every line it matches contains (none when the
// engine knows none): lines without any of them are passed over unread by the engine.
struct LinePattern {
  // Held by reference: the compiled pattern must outlive this object.
  const regexp::Regexp& regexp;
  regexp::LiteralFinder<char> literals;

  explicit LinePattern(const regexp::Regexp& compiled) : regexp(compiled) {
    const auto& program = compiled.program();
    std::vector<std::u16string> units = program.required;
    // The required texts are preferred; the prefix stands in only when there are none of those.
    if (units.empty() && !program.prefix.empty()) units.push_back(program.prefix);
    std::vector<std::string> texts;
    for (const std::u16string& literal : units) {
      // Only whole characters outside the surrogates convert to the same UTF-8 text.
      if (std::any_of(literal.begin(), literal.end(),
                      [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF; })) {
        // Giving up on one literal means giving up on them all. With a partial list, a line
        // holding just the missing literal would be skipped although it may match. An empty finder
        // makes `search_text` try each line instead.
        return;
      }
      texts.push_back(core::utf16::to_utf8(literal));
    }
    if (!texts.empty()) literals = regexp::LiteralFinder<char>(std::move(texts));
  }
};

// At most this many of the directories that held names the walk left out are named.
constexpr std::size_t kLeftOutDirectoriesNamed = 10;

// " Note: 2 entries whose names are not valid UTF-8 were left out, in src, src/gen." The
// directories as the paths of hits are given, relative to the working directory.
std::string left_out_note(const LeftOut& left_out, const std::string& cwd) {
  std::string note = " Note: " + std::to_string(left_out.count) +
                     (left_out.count == 1 ? " entry whose name is" : " entries whose names are") +
                     " not valid UTF-8 " + (left_out.count == 1 ? "was" : "were") +
                     " left out, in ";
  // With 12 directories, the first 10 are named and " and 2 more directories" follows.
  const std::size_t named = std::min(left_out.directories.size(), kLeftOutDirectoriesNamed);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) note += ", ";
    note += relative_to(cwd, left_out.directories[i]);
  }
  if (left_out.directories.size() > named) {
    note += " and " + std::to_string(left_out.directories.size() - named) + " more directories";
  }
  return note + ".";
}

// The hits of one file's text, in line order.
void search_text(const std::string& file, const std::string& text, const LinePattern& pattern,
                 std::int64_t context_lines, const std::string& cwd, Hits& hits) {
  // The line views made from this point into `text`, which therefore has to stay unchanged until
  // the scan ends.
  const std::string_view all = text;
  std::vector<std::string_view> lines;  // split when the first hit is kept
  // Worked out at the first kept hit and then reused, so a file without hits costs no path work.
  std::optional<std::string> relative;
  // One buffer for the UTF-16 form of each line in turn, declared out here so that its storage can
  // serve again.
  std::u16string wide;
  const auto line_at = [&](std::int64_t t, std::string_view line) {
    core::utf16::from_utf8(line, wide);
    if (!pattern.regexp.execute(wide).matched()) return;
    // Counted before the limit is looked at, so the total goes on growing after the last hit that
    // is kept.
    ++hits.total;
    if (hits.kept.size() >= hits.limit) return;
    // `t` indexes this list, so the split has to number lines as the scan below does.
    if (lines.empty()) lines = core::split_lines(all);
    if (!relative) relative = relative_to(cwd, file);
    const std::int64_t n = static_cast<std::int64_t>(lines.size());
    // Both ends without overflow, whatever the count of context lines.
    const std::int64_t from = t - std::min(t, context_lines);
    const std::int64_t to = n - 1 - t <= context_lines ? n - 1 : t + context_lines;
    std::string context;
    for (std::int64_t i = from; i <= to; ++i) {
      if (i > from) context += '\n';
      context += std::to_string(i + 1);
      context += ": ";
      context += lines[static_cast<std::size_t>(i)];
    }
    hits.kept.push_back(SearchResult{std::move(context), t + 1, std::string(line), *relative});
  };

  std::int64_t t = 0;          // the number of the line that begins at `line_start`
  std::size_t line_start = 0;  // where line t begins
  while (true) {
    // `line_start` and `t` move together, one step for each line feed before the occurrence. In
    // "a\nb\nfoo" with the literal "foo" found at 4, the line feeds at 1 and 3 take `t` to 2 and
    // `line_start` to 4, the beginning of the line that holds it. The engine still has to confirm
    // the match.
    if (!pattern.literals.empty()) {
      // Skip to the line of the next occurrence of a literal, counting the lines passed.
      const std::size_t found = pattern.literals.find(all, line_start);
      // Without a further occurrence no remaining line can match, so the rest of the text is left
      // alone.
      if (found == std::string_view::npos) return;
      for (std::size_t nl = all.find('\n', line_start); nl != std::string_view::npos && nl < found;
           nl = all.find('\n', line_start)) {
        ++t;
        line_start = nl + 1;
      }
    }
    // The last line has no line feed, and the minimum turns `npos` into the end of the text. When
    // no literals are known, an empty text is tried as one empty line, and so is the empty piece
    // after a final line feed; a pattern such as "^$" can match there.
    const std::size_t line_end = std::min(all.find('\n', line_start), all.size());
    line_at(t, all.substr(line_start, line_end - line_start));
    if (line_end == all.size()) return;
    ++t;
    line_start = line_end + 1;
  }
}

// Shared by all searches in the process. A 0 in either field means that the constant from the
// header applies.
ReadAhead::Limits read_ahead_setting{0, 0};

// Each field falls back on its own: a setting of {1, 0} gives one read in flight with
// kFilesPerRead files in it.
ReadAhead::Limits read_ahead_limits() {
  return {
      read_ahead_setting.reads_in_flight != 0 ? read_ahead_setting.reads_in_flight : kReadsInFlight,
      read_ahead_setting.files_per_read != 0 ? read_ahead_setting.files_per_read : kFilesPerRead};
}

// A file's text as the search takes it: none for a file that is not UTF-8, which is passed over
// without a word. Raises `SearchError::FileReadError` when the file cannot be read.
Async<std::optional<std::string>> searchable_text(const std::string& file) {
  // The order of the handlers matters: malformed UTF-8 has to be caught before the general
  // handler, which would make a read failure of it and end the search.
  try {
    co_return co_await fsx::read_file(file);
  } catch (const core::utf8::Malformed&) {
    co_return std::nullopt;
  } catch (...) {
    // Has to come before the wrapping, or a cancelled search would be reported as an unreadable
    // file.
    conventions::rethrow_if_cancelled(std::current_exception());
    throw SearchError::file_read_error(file, core::error_text(std::current_exception()));
  }
}

// Adds the files of a search, in search order, through the callback.
using FindFiles = std::function<Async<void>(const std::function<void(std::string)>& add)>;

// Searches the files that `walk` finds, in the order it finds them, while it goes on finding
// the next ones: the files are read a few at a time ahead of the one being searched. What is
// found, and which failure ends the search, are those of walking first and then reading the
// files one after another: a directory that cannot be listed wins over a file that cannot be
// read, and of the files that cannot be read the first in search order is named.
Async<void> search_walked_files(const FindFiles& walk, const regexp::Regexp& compiled,
                                std::int64_t context_lines, const std::string& cwd, Hits& hits) {
  const LinePattern pattern(compiled);
  // Declared outside the group's body because the spawned walk refers to it, but built inside
  // because it needs the group.
  std::optional<ReadAhead> files;
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
    files.emplace(group, read_ahead_limits(), read_texts);
    // The walk feeds `files` while the loop below drains it. `finish()` marks the end of the names
    // and is reached only when the walk did not raise.
    const async::Task<void> walked = group.spawn([&]() -> Async<void> {
      co_await walk([&](std::string file) { files->add(std::move(file)); });
      files->finish();
    });
    // The failure is kept as a value because a coroutine cannot `co_await` inside a handler, and
    // the walk has to be awaited before this is thrown.
    std::optional<SearchError> unreadable;
    while (std::optional<ReadAhead::File> file = co_await files->next()) {
      // Stays empty for the outcome `Nothing`, a file already read and found not to be UTF-8, so
      // it is passed over without a second read.
      std::optional<std::string> text;
      if (file->outcome == ReadAhead::File::Outcome::Text) {
        text = std::move(file->text);
      } else if (file->outcome == ReadAhead::File::Outcome::Unread) {
        // Read the usual way, which says what is wrong with it, if anything.
        try {
          // Files land here when they were too large for the read-ahead or when a call on them
          // failed there, so one that has become readable in the meantime is still searched.
          text = co_await searchable_text(file->path);
        } catch (const SearchError& e) {
          unreadable = e;
          break;
        }
      }
      // Files are searched one at a time in the order `next()` gives them, which decides which
      // hits fall under the limit.
      if (text) search_text(file->path, *text, pattern, context_lines, cwd, hits);
    }
    // The walk is waited for before the file's failure is thrown, so that a directory it cannot
    // list still wins. Throwing at once would let timing decide which failure the caller sees.
    if (unreadable) {
      files->stop();
      co_await walked.wait();
      throw *unreadable;
    }
  });
}

// What the model asked for, or the message of the first argument it got wrong.
struct Arguments {
  std::string path;
  std::string regex;
  std::string kind;
  std::int64_t context_lines = 2;
  std::string file_pattern = "*";
  bool respect_gitignore = true;
};

// The string alternative is a message for the model, ready to be returned as an error. The first
// problem met decides it, so the order of the checks shows in the answers.
std::variant<Arguments, std::string> decode(const Json& args) {
  const Json* path_arg = core::json::find_field(args, "path");
  const Json* regex = core::json::find_field(args, "regex");
  const Json* kind = core::json::find_field(args, "kind");
  for (const Json* required : {path_arg, regex, kind}) {
    // A value of the wrong type is treated like a missing one.
    if (required == nullptr || !required->is_string()) return std::string(kKindsMessage);
  }
  Arguments out;
  out.path = path_arg->get<std::string>();
  // Checked before the path is expanded or handed to any file call.
  if (std::optional<std::string> refusal = conventions::nul_refusal("path", out.path)) {
    return std::move(*refusal);
  }
  out.regex = regex->get<std::string>();
  out.kind = kind->get<std::string>();
  // Without a usable number the default of 2 stays. A negative count is raised to 0, which shows
  // the matching line alone; the range arithmetic in `search_text` relies on a count that is not
  // negative.
  if (const std::optional<double> lines =
          conventions::number_of(core::json::find_field(args, "context_lines"))) {
    out.context_lines = std::max(0, conventions::cut_to_int(*lines));
  }
  const Json* pattern = core::json::find_field(args, "file_pattern");
  if (pattern != nullptr && pattern->is_string()) out.file_pattern = pattern->get<std::string>();
  // With a home of "/home/u", "~/src" becomes "/home/u/src". This has to happen before
  // `search_files_impl` asks whether the path is absolute, since "~/src" would otherwise be joined
  // to the working directory. Results show the expanded path too.
  if (!out.path.empty() && out.path.front() == '~') {
    std::string home;
    try {
      home = internal::os::home();
    } catch (...) {
      return std::string("failed to get HOME directory");
    }
    out.path.replace(0, 1, home);
  }
  const Json* respect = core::json::find_field(args, "respect_gitignore");
  // Only a JSON `false` turns the ignore rules off; a missing value, null, 0 or the text "false"
  // leaves them on.
  out.respect_gitignore = !(respect != nullptr && respect->is_boolean() && !respect->get<bool>());
  return out;
}

// The failure of a search that raised `error`: a `SearchError` in words of its own, as a
// `ToolFailure`; anything else as itself. A cancellation goes on up.
Result failure(const std::exception_ptr& error) {
  // Comes first because the general handler below would otherwise turn a cancellation into an
  // ordinary failure text.
  conventions::rethrow_if_cancelled(error);
  try {
    std::rethrow_exception(error);
  } catch (const SearchError& e) {
    if (e.kind() == SearchError::Kind::FileReadError) {
      return Result::error("Could not read file '" + e.subject() + "': " + e.error());
    }
    return Result::error("Error performing Tarrow analysis for '" + e.subject() +
                         "': " + e.error());
  } catch (...) {
  }
  // Reached by errors that are not a `SearchError`: the empty handler above swallows only the
  // rethrown copy, and `error` still holds the exception.
  return conventions::failure_of<SearchFilesResult>("Error searching files: ", error);
}

Async<Result> toolchain_search(SearchKind kind, Arguments args, std::string absolute) {
  const bool definitions = kind == SearchKind::TarrowDefinition;
  // The toolchain uses this path as its working directory, so a file is refused with a message of
  // its own rather than reported as missing.
  const auto [exists, is_file] = co_await check_path(absolute);
  if (is_file) {
    co_return Result::error(std::string("Error: Path must be a directory for Tarrow ") +
                            (definitions ? "definition" : "references") + " search: " + args.path);
  }
  if (!exists) co_return Result::error("Error: Directory not found: " + args.path);
  // Only the chosen query is started. It gets a copy of the query text, as `args.regex` is still
  // needed for the message and the result.
  async::Outcome<std::string> found = co_await async::try_await(
      definitions ? goto_definition(args.regex, absolute) : find_references(args.regex, absolute));
  if (!found) co_return failure(found.error());
  std::string& output = *found;
  // The message is chosen by looking for a fixed phrase in the answer, so these phrases must stay
  // in step with what the toolchain prints and with what `find_references` returns for an empty
  // answer. It is built before the result because the result moves `args.regex` away.
  std::string message;
  if (definitions) {
    message = output.find("No matching symbols found") != std::string::npos
                  ? "No matching symbols found for query '" + args.regex + "'"
                  : "Search completed using fuzzy symbolic search for Tarrow definitions.";
  } else {
    message = output.find("No references found") != std::string::npos
                  ? "No references found for query '" + args.regex + "'"
                  : "Search completed using Tarrow IDE find-references tool.";
  }
  co_return Result::ok(SearchFilesResult{TarrowToolResult{kind, std::move(args.regex),
                                                          std::move(args.path), std::move(absolute),
                                                          std::move(output), std::move(message)}});
}

// The files of the search and its hits, with the ignore checks of the walk.
Async<void> walk_and_search(const std::string& absolute, bool is_file, const Arguments& args,
                            const regexp::Regexp& pattern, const std::string& cwd,
                            IgnoreChecks& checks, git::IgnoreChecker* checker, LeftOut& left_out,
                            Hits& hits) {
  // The walk is a coroutine that uses this frame's variables by reference, which holds because the
  // search is awaited here before the frame ends.
  const FindFiles walk = [&](const std::function<void(std::string)>& add) -> Async<void> {
    if (is_file) {
      // A file given directly is searched whatever `file_pattern` says, and git is not asked about
      // it.
      add(absolute);
      co_return;
    }
    co_await walk_directory(absolute, cwd, args.file_pattern, args.respect_gitignore, checks,
                            checker, left_out, add);
  };
  co_await search_walked_files(walk, pattern, args.context_lines, cwd, hits);
}

Async<Result> regex_search(Arguments args, std::string absolute, std::string cwd) {
  const PathCheck found = co_await check_path(absolute);
  const bool is_file = found.is_file;
  // The path is judged before the pattern, so a call with both wrong hears about the path.
  if (!found.exists) co_return Result::error("Error: Search path not found: " + args.path);
  std::optional<regexp::Regexp> pattern;
  try {
    pattern = regexp::compile(args.regex);
  } catch (const core::Error& e) {
    co_return Result::error("Invalid regex pattern: " + e.to_string());
  }

  // These live outside the awaited body so that they can be read after it. When the search fails
  // they are dropped, and hits found up to then are not reported.
  IgnoreChecks checks;
  LeftOut left_out;
  Hits hits;
  const async::Outcome<void> searched = co_await async::try_await([&]() -> Async<void> {
    if (args.respect_gitignore && !is_file) {
      // The checker is lent to the callback, so the whole search runs inside it and not just the
      // walk. A single file needs none, and the other branch passes null.
      co_await git::with_ignore_checker(cwd, [&](git::IgnoreChecker& checker) -> Async<void> {
        co_await walk_and_search(absolute, is_file, args, *pattern, cwd, checks, &checker, left_out,
                                 hits);
      });
    } else {
      co_await walk_and_search(absolute, is_file, args, *pattern, cwd, checks, nullptr, left_out,
                               hits);
    }
  });
  if (!searched) co_return failure(searched.error());

  SearchResultData data;
  data.query = std::move(args.regex);
  data.path = std::move(args.path);
  data.file_pattern = std::move(args.file_pattern);
  data.context_lines = args.context_lines;
  data.total_matches = hits.total;
  data.results = std::move(hits.kept);
  // Exactly 200 hits are not truncated; with 201 the result holds 200 and the total says 201.
  data.truncated = hits.total > static_cast<std::int64_t>(kMaxResults);
  const std::string total = std::to_string(hits.total);
  if (hits.total == 0) {
    data.message = "No matches found.";
  } else if (!data.truncated) {
    data.message = "Search completed. Found " + total + " matches.";
  } else {
    // The number is written out here, so a change of `kMaxResults` needs a change of this text.
    data.message = "Search completed. Found " + total + " matches, showing only the first 200.";
  }
  // The choice rests on whether git answered each question, not on a count of ignored files.
  if (args.respect_gitignore) data.message += checks.all_answered ? kIgnoredNote : kCheckFailedNote;
  if (left_out.count != 0) data.message += left_out_note(left_out, cwd);
  co_return Result::ok(SearchFilesResult{std::move(data)});
}

// "regex", "tarrow_definition" or "tarrow_references", exactly; none for anything else.
std::optional<SearchKind> search_kind_from_string(std::string_view text) {
  // These spellings are the argument's; `to_json` writes the same kinds in another form, so its
  // output cannot be read back here.
  if (text == "regex") return SearchKind::Regex;
  if (text == "tarrow_definition") return SearchKind::TarrowDefinition;
  if (text == "tarrow_references") return SearchKind::TarrowReferences;
  return std::nullopt;
}

}  // namespace

Json to_json(SearchKind kind) {
  switch (kind) {
    case SearchKind::Regex:
      return "Regex";
    case SearchKind::TarrowDefinition:
      return "TarrowDefinition";
    case SearchKind::TarrowReferences:
      return "TarrowReferences";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "Regex";
}

Json SearchResult::to_json() const {
  return Json{{"context", context},
              {"line_number", line_number},
              {"match_line", match_line},
              {"path", path}};
}

Json SearchResultData::to_json() const {
  Json list = Json::array();
  for (const SearchResult& r : results) list.push_back(r.to_json());
  // The qualification is needed: inside the class, the member `to_json` hides the free function
  // that takes a kind.
  return Json{{"kind", search_files::to_json(kind)},
              {"query", query},
              {"path", path},
              {"file_pattern", file_pattern},
              {"context_lines", context_lines},
              {"total_matches", total_matches},
              {"results", std::move(list)},
              {"truncated", truncated},
              {"message", message}};
}

// Each hit is a block of "path:line", its context and a line end, with an empty line before it, as
// in "<message>\n\nsrc/a.cc:12\n<context>\n". Without hits the message stands alone, with no line
// end after it.
void SearchResultData::output(std::string& buffer) const {
  buffer += message;
  if (total_matches == 0) return;
  buffer += "\n";
  for (const SearchResult& r : results) {
    buffer += "\n" + r.path + ":" + std::to_string(r.line_number);
    buffer += "\n" + r.context;
    buffer += "\n";
  }
}

Json TarrowToolResult::to_json() const {
  return Json{
      {"kind", search_files::to_json(kind)},    {"query", query},        {"path", path},
      {"working_directory", working_directory}, {"output", output_text}, {"message", message}};
}

void TarrowToolResult::output(std::string& buffer) const {
  buffer += message + "\nQuery: \"" + query + "\"\nWorking directory: " + working_directory +
            "\n\n" + output_text;
}

Json SearchFilesResult::to_json() const {
  if (const auto* data = std::get_if<SearchResultData>(&value)) {
    return conventions::case_json("SearchResultData", data->to_json());
  }
  // `std::get` throws on any other alternative, so a third type in the variant would need its own
  // case here.
  return conventions::case_json("TarrowToolResult", std::get<TarrowToolResult>(value).to_json());
}

void SearchFilesResult::output(std::string& buffer) const {
  // Each alternative must offer `output(std::string&)` for this to compile.
  std::visit([&](const auto& v) { v.output(buffer); }, value);
}

Async<PathCheck> check_path(std::string p) {
  const async::Outcome<fsx::FileKind> found = co_await async::try_await(fsx::kind(p));
  // Without this, a cancellation would pass for a failed look and the path would be called
  // missing.
  found.rethrow_if_cancelled();
  const fsx::FileKind kind = found ? *found : fsx::FileKind::Unknown;
  if (kind == fsx::FileKind::Regular) co_return PathCheck{.exists = true, .is_file = true};
  if (kind == fsx::FileKind::Directory) co_return PathCheck{.exists = true, .is_file = false};
  co_return PathCheck{};
}

// For "*.gz" the rest is "gz": "a.tar.gz" and ".gz" are taken, but "gz" is not, as the name must
// be longer than the rest. That length check also keeps the index of the dot in range. A "*" in
// any other position is an ordinary character, so "src*" takes only a file of that very name.
bool matches_pattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*") return true;
  if (pattern.size() >= 2 && pattern.substr(0, 2) == "*.") {
    const std::string_view rest = pattern.substr(2);
    return name.size() > rest.size() && name.substr(name.size() - rest.size()) == rest &&
           name[name.size() - rest.size() - 1] == '.';
  }
  return name == pattern;
}

Async<std::vector<std::string>> collect_files_recursive(std::string dir, std::string file_pattern,
                                                        std::string cwd, bool respect_gitignore,
                                                        IgnoreChecks& checks,
                                                        git::IgnoreChecker* checker) {
  std::vector<std::string> files;
  // The walk needs a place to record names it left out; callers of this function do not get that
  // record.
  LeftOut left_out;
  co_await walk_directory(dir, cwd, file_pattern, respect_gitignore, checks, checker, left_out,
                          [&](std::string file) { files.push_back(std::move(file)); });
  co_return files;
}

Async<std::vector<SearchResult>> search_in_file(std::string file, const regexp::Regexp& pattern,
                                                std::int64_t context_lines, std::string cwd) {
  Hits hits;
  // No hit is dropped here, since the caller gets the list without a total that could tell of
  // more.
  hits.limit = std::numeric_limits<std::size_t>::max();
  if (const std::optional<std::string> text = co_await searchable_text(file)) {
    search_text(file, *text, LinePattern(pattern), context_lines, cwd, hits);
  }
  co_return std::move(hits.kept);
}

namespace {

// The toolchain's run of one IDE query in `dir`; the start failure as a VornAnalysisError.
Async<spawn::CompletedProcess> ide_query(std::string command, std::string query, std::string dir) {
  // `query` is copied into the argument list because the error below may need it. A run that
  // starts and then exits with another status than 0 is returned as it is, and the two callers
  // judge it differently.
  async::Outcome<spawn::CompletedProcess> run = co_await async::try_await(
      spawn::spawn("vorn", {"ide", std::move(command), "-query", query}, dir, std::nullopt,
                   std::nullopt, std::nullopt, spawn::kModelKeyVariables));
  if (run) co_return *std::move(run);
  run.rethrow_if_cancelled();
  throw SearchError::vorn_analysis_error(std::move(query), core::error_text(run.error()));
}

}  // namespace

Async<std::string> goto_definition(std::string query, std::string dir) {
  const spawn::CompletedProcess run = co_await ide_query("goto-definition", query, dir);
  // The heading is left off, but the output still goes to `toolchain_search`, which looks for its
  // phrase there.
  if (run.status != 0) co_return run.stdout;
  co_return "Search completed using fuzzy symbolic search for Tarrow definitions.\nNote: The "
            "search pattern \"" +
      query + "\" was used for fuzzy matching of symbol names.\n\n" + run.stdout;
}

Async<std::string> find_references(std::string query, std::string dir) {
  const spawn::CompletedProcess run = co_await ide_query("find-references", query, dir);
  if (run.status != 0) {
    throw SearchError::vorn_analysis_error(
        query, "vorn ide find-references failed with exit code " + std::to_string(run.status));
  }
  // `toolchain_search` recognises an empty answer by the words "No references found", so the two
  // texts must change together.
  if (run.stdout.empty()) co_return "No references found for query '" + query + "'";
  co_return "Search completed using Tarrow IDE find-references tool.\nQuery: \"" + query +
      "\"\nWorking directory: " + dir + "\n\n" + run.stdout;
}

Async<Result> search_files_impl(Json args, std::string cwd) {
  std::variant<Arguments, std::string> decoded = decode(args);
  if (std::string* message = std::get_if<std::string>(&decoded)) {
    co_return Result::error(std::move(*message));
  }
  Arguments& arguments = std::get<Arguments>(decoded);
  // An unknown kind is refused before anything touches the file system, but after the required
  // arguments and the home directory were dealt with.
  const std::optional<SearchKind> kind = search_kind_from_string(arguments.kind);
  if (!kind) {
    co_return Result::error("Error: Invalid search kind '" + arguments.kind +
                            "'. Must be 'regex', 'tarrow_definition', or 'tarrow_references'");
  }
  // A string of its own, so `arguments` can be moved into the search together with it, and the
  // messages can still show the path as `decode` left it.
  std::string absolute =
      path::is_absolute(arguments.path) ? arguments.path : path::join(cwd, arguments.path);
  if (*kind == SearchKind::Regex) {
    co_return co_await regex_search(std::move(arguments), std::move(absolute), std::move(cwd));
  }
  co_return co_await toolchain_search(*kind, std::move(arguments), std::move(absolute));
}

namespace test {
// Takes effect for searches that ask for their limits afterwards; a `ReadAhead` already built was
// given its limits then.
void set_read_ahead(std::size_t reads_in_flight, std::size_t files_per_read) {
  read_ahead_setting = {reads_in_flight, files_per_read};
}
}  // namespace test

tool::Tool<SearchFilesResult> new_(std::string cwd) {
  // The tool keeps its own copy of the working directory and hands each call another, so a running
  // call does not depend on the tool staying alive.
  return tool::Tool<SearchFilesResult>(
      declaration(), [cwd](Json args) { return search_files_impl(std::move(args), cwd); });
}

}  // namespace tavik::tools::search_files
