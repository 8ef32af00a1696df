#include "internal/vorn/runners.h"

#include <utility>
#include <vector>

#include "core/error.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/temporary_directory.h"
#include "internal/os/os.h"
#include "internal/path/path.h"
#include "internal/spawn/run.h"

namespace tavik::internal::vorn {

namespace {

// Every toolchain run: no shell, no time limit, no environment changes but the removal of the
// model service's keys.
Async<spawn::CompletedProcess> run_tool(std::string program, std::vector<std::string> args,
                                        std::optional<std::string> cwd,
                                        std::optional<std::string> input = std::nullopt) {
  co_return co_await spawn::spawn(program, std::move(args), std::move(cwd), std::nullopt,
                                  std::move(input), std::nullopt, spawn::kModelKeyVariables);
}

// Whether the normalised `candidate` lies strictly inside the normalised `dir`.
bool strictly_inside(const std::string& dir, const std::string& candidate) {
  return candidate.size() > dir.size() + 1 && candidate.starts_with(dir) &&
         candidate[dir.size()] == '/';
}

// Where the copy of `file_name` goes inside `temporary_dir`.
std::string copy_path(const std::string& temporary_dir, const std::string& file_name) {
  const std::string dir = path::normalize(temporary_dir);
  if (!path::is_absolute(file_name)) {
    std::string joined = path::join(dir, file_name);
    if (strictly_inside(dir, joined)) return joined;
  }
  const std::string last(path::basename(path::normalize(file_name)));
  if (last.empty() || last == "." || last == ".." || last.find('/') != std::string::npos) {
    throw core::Failure("cannot check the syntax of " + core::quoted(file_name) +
                        ": it names no file");
  }
  return path::join(dir, last);
}

// The diagnostics of a check. A failure status with no diagnostic means the program checked
// nothing (it crashed, or could not read its input); taken as no diagnostics, a crashed
// compiler would pass broken code as clean.
Diagnostics diagnostics_of(std::string_view program, const spawn::CompletedProcess& run) {
  Diagnostics found = diagnostics::from_jsonl(joined_output(run));
  if (run.status != 0 && found.is_empty()) {
    throw core::Failure(std::string(program) + " failed with status " + std::to_string(run.status) +
                        ":\n" + run.stderr);
  }
  return found;
}

}  // namespace

std::string joined_output(const spawn::CompletedProcess& run) {
  // Fused, the last line of standard output and the first of standard error would read as one
  // line that is no diagnostic, and a broken file would pass as clean.
  if (!run.stdout.empty() && run.stdout.back() != '\n') return run.stdout + "\n" + run.stderr;
  return run.stdout + run.stderr;
}

Async<Diagnostics> check(std::optional<std::string> package_path,
                         std::optional<std::string> patch_file,
                         std::optional<std::string> target_dir,
                         std::optional<std::string> directory) {
  std::string resolved;
  if (directory && path::is_absolute(*directory)) {
    resolved = *directory;
  } else {
    resolved = path::join(os::cwd(), directory.value_or(""));
  }
  std::vector<std::string> args = {"check", "--output-json"};
  if (package_path) args.insert(args.end(), {"--package-path", *package_path});
  if (patch_file) args.insert(args.end(), {"--patch-file", *patch_file});
  if (target_dir) args.insert(args.end(), {"--target-dir", *target_dir});
  args.insert(args.end(), {"--directory", resolved});
  const spawn::CompletedProcess run = co_await run_tool("vorn", std::move(args), resolved);
  co_return diagnostics_of("vorn", run);
}

Async<Diagnostics> check_syntax_of_file(std::string path, std::optional<std::string> cwd) {
  const spawn::CompletedProcess run = co_await run_tool(
      "vornc",
      {"compile", "-no-intermediate-file", "-stop-after-parsing", "-error-format", "json", path},
      std::move(cwd));
  co_return diagnostics_of("vornc", run);
}

Async<Diagnostics> check_syntax_of_string(std::string content, std::string file_name) {
  co_return co_await fsx::with_temporary_directory(
      kCheckSyntaxTemplate,
      [content = std::move(content),
       file_name = std::move(file_name)](std::string dir) -> Async<Diagnostics> {
        const std::string file = copy_path(dir, file_name);
        co_await fsx::make_directory(path::dirname(file));
        co_await fsx::write_bytes_to_file(file, async::io::Bytes(content));
        co_return co_await check_syntax_of_file(file);
      });
}

Async<std::string> format_string(std::string text) {
  spawn::CompletedProcess run = co_await run_tool("vornfmt", {"-"}, std::nullopt, std::move(text));
  if (run.status != 0) {
    throw core::Failure("vornfmt failed with status " + std::to_string(run.status) + ":\n" +
                        run.stderr);
  }
  co_return std::move(run.stdout);
}

Async<spawn::CompletedProcess> publish(std::string directory) {
  co_return co_await run_tool("vorn", {"publish"}, std::move(directory));
}

Async<spawn::CompletedProcess> ide(std::string command, std::string query, std::string directory) {
  co_return co_await run_tool("vorn", {"ide", std::move(command), "-query", std::move(query)},
                              std::move(directory));
}

}  // namespace tavik::internal::vorn
