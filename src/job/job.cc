/*
 * Starts shell commands as numbered jobs, each with an output directory of its own. `spawn` takes
 * a number, makes sure the jobs directory exists, skips numbers already found there, claims its
 * directory, creates both output files and only then asks the process manager for a child. The
 * counter `next_` only grows, and the job table is written last, so it holds just the jobs whose
 * child was started.
 */
#include "job/job.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "async/fs/directory.h"
#include "async/os_error/os_error.h"
#include "internal/fsx/file_read.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"
#include "internal/spawn/run.h"

namespace tavik::job {

namespace {

namespace fsx = internal::fsx;
namespace path = internal::path;
namespace spawn = internal::spawn;

// A directory name that is a job number: decimal digits only, few enough to fit.
std::optional<std::int64_t> job_number(std::string_view name) {
  // Eighteen digits stay below the limit of a 64-bit integer, so neither the sum below nor the `+
  // 1` in `skip_existing` can overflow. Leading zeros are accepted: `007` gives 7.
  if (name.empty() || name.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

Async<void> create_empty(std::string file_path) {
  fsx::FileRead file = co_await fsx::FileRead::create(file_path);
  file.close();
}

}  // namespace

Manager::Manager(std::string working_directory, std::shared_ptr<spawn::Manager> processes)
    : working_directory_(std::move(working_directory)), processes_(std::move(processes)) {}

std::shared_ptr<Manager> Manager::new_(std::string working_directory) {
  // The path is copied here and moved on the next line; the other order would give the process
  // manager a moved-from string.
  auto processes = std::make_shared<spawn::Manager>(working_directory);
  return std::make_shared<Manager>(std::move(working_directory), std::move(processes));
}

std::string Manager::job_directory(Id id) const {
  return path::join(path::join(path::join(working_directory_, fsx::kAgentDirectory), "jobs"),
                    id.output());
}

Async<bool> Manager::skip_existing(const std::string& jobs_root) {
  if (skipped_existing_) co_return false;
  const std::vector<fsx::DirectoryEntry> entries = co_await fsx::list_directory(jobs_root);
  // Read after the listing, so numbers taken by other calls during that wait do not count as a
  // move.
  const std::int64_t before = next_;
  for (const fsx::DirectoryEntry& entry : entries) {
    if (entry.kind != fsx::FileKind::Directory) continue;
    if (const std::optional<std::int64_t> n = job_number(entry.name)) {
      // With `next_` at 1 and directories 3 and 7 this ends at 8. A lone directory 0 leaves it at
      // 1, and `spawn` then finds number 0 taken through `mkdir`.
      next_ = std::max(next_, *n + 1);
    }
  }
  // Set only after the listing succeeded, so a failed one is tried again by the next job.
  skipped_existing_ = true;
  co_return next_ != before;
}

Async<Job> Manager::spawn(std::string label, std::optional<std::string> description,
                          std::string command, std::optional<std::string> cwd) {
  std::string run_in = cwd ? std::move(*cwd) : working_directory_;
  Id id = new_id();
  const std::string jobs_root = co_await fsx::make_agent_directory(working_directory_, "jobs");
  // The number taken first lies below those of the jobs already there.
  if (co_await skip_existing(jobs_root)) id = new_id();
  // Another server on the same directory may have taken the number meanwhile.
  while (true) {
    try {
      // Creating the directory is check and claim in one step: of two servers trying the same
      // number, one gets EEXIST and moves on.
      co_await async::fs::mkdir(job_directory(id), fsx::kDirectoryPermission);
      break;
    } catch (const async::OSError& e) {
      if (e.errnum() != EEXIST) throw;
    }
    id = new_id();
  }
  const std::string directory = job_directory(id);
  const std::string stdout_path = path::join(directory, "stdout");
  const std::string stderr_path = path::join(directory, "stderr");
  co_await create_empty(stdout_path);
  co_await create_empty(stderr_path);
  spawn::Process process = co_await processes_->spawn(
      "sh", {"-c", command}, spawn::Redirect::File{stderr_path}, spawn::Redirect::File{stdout_path},
      run_in,
      spawn::SpawnSettings{spawn::kModelKeyVariables, /*new_process_group=*/true,
                           /*stdin_null=*/true});
  Job job{
      id,          std::move(label), std::move(description), std::move(command), std::move(run_in),
      stdout_path, stderr_path,      std::move(process)};
  // The table keeps a copy, because the job is also returned. A throw further up never gets here.
  jobs_.insert_or_assign(id, job);
  co_return job;
}

}  // namespace tavik::job
