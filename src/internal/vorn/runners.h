// The served language's toolchain run as child processes: the build check (`vorn check`), the
// parse-only check (`vornc compile`), the formatter (`vornfmt`), and the build tool's
// `publish` and `ide` queries for the server and the tools.
//
// Every run passes each argument separately (no shell), has no time limit and inherits the
// server's environment without the model service's key variables (`spawn::kModelKeyVariables`):
// a project's build has no business reading them. The two checks read standard output and
// then standard error as one text of JSON-lines diagnostics (a line feed is put between them
// when standard output does not end with one, so the two last and first lines stay apart).
// Their exit status counts only when they give no diagnostic: then a status other than 0 means
// the program checked nothing (it crashed, or could not read its input), and the check raises
// `core::Failure` "<program> failed with status <n>:\n<standard error>" instead of passing the
// code as clean. A program that cannot be started raises the runner's `OSError`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/async.h"
#include "internal/diagnostics/diagnostics.h"
#include "internal/spawn/completed_process.h"

namespace tavik::internal::vorn {

using async::Async;
using diagnostics::Diagnostics;

// The temporary directory of `check_syntax_of_string`.
inline constexpr std::string_view kCheckSyntaxTemplate = "tarrow-vorn-check-syntax-XXXXXXX";

// `vorn check --output-json [--package-path P] [--patch-file F] [--target-dir T] --directory D`
// in D. D is `directory` when absolute, else joined to the working directory (which an absent
// or empty one names). Raises the "failed to get current working directory" failure.
Async<Diagnostics> check(std::optional<std::string> package_path = std::nullopt,
                         std::optional<std::string> patch_file = std::nullopt,
                         std::optional<std::string> target_dir = std::nullopt,
                         std::optional<std::string> directory = std::nullopt);

// `vornc compile -no-intermediate-file -stop-after-parsing -error-format json <path>` in
// `cwd`, or in the server's own directory.
Async<Diagnostics> check_syntax_of_file(std::string path,
                                        std::optional<std::string> cwd = std::nullopt);

// The parse-only check of unsaved text: `content` is written to `file_name` inside a new
// temporary directory (its missing directories made first) and checked there; the directory
// is gone afterwards, however the check ends. A name that is absolute or would leave the
// directory contributes only its last component; one without a usable last component (".."
// alone, say) raises `core::Failure`. The diagnostics' paths name the temporary copy.
Async<Diagnostics> check_syntax_of_string(std::string content, std::string file_name);

// `vornfmt -` with `text` on standard input: its standard output on status 0. Any other
// status raises `core::Failure` "vornfmt failed with status <n>:\n<standard error>".
Async<std::string> format_string(std::string text);

// `vorn publish` in `directory`; the completed run, whatever its status.
Async<spawn::CompletedProcess> publish(std::string directory);

// `vorn ide <command> -query <query>` in `directory` (command "goto-definition" or
// "find-references"); the completed run, whatever its status.
Async<spawn::CompletedProcess> ide(std::string command, std::string query, std::string directory);

// Standard output followed by standard error as one text of lines: a "\n" goes between them
// when standard output is not empty and does not end with one.
std::string joined_output(const spawn::CompletedProcess& run);

}  // namespace tavik::internal::vorn
