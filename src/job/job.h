// Background jobs: shell commands started through the process manager, each writing its
// standard output and standard error into two files of its own under the working directory:
//
//   <working directory>/.vornagent/jobs/<number>/stdout
//   <working directory>/.vornagent/jobs/<number>/stderr
//
// A job is numbered before anything else is done for it, and its number stays used even when
// a later step fails. Numbers go on after the highest numbered job directory that is already
// there, so a server started again, or a second server on the same directory, never reuses
// the output files of an earlier job: a job claims its number by creating the directory, and
// takes the next number when the directory exists already. The two files exist, empty, before
// the child starts; the child writes them from their start.
//
// A job's child leads a process group of its own, so that ending the process manager's loop
// ends all it started; it never sees the model service's key variables, and its standard input
// is /dev/null. Nothing reads a job's output or status back: the model reads the files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "async/async.h"
#include "core/json/json.h"
#include "internal/spawn/manager.h"

namespace tavik::job {

using async::Async;

// A job number.
struct Id {
  std::int64_t value = 0;

  // The number in decimal.
  std::string output() const { return std::to_string(value); }
  // The number.
  core::json::Json to_json() const { return value; }
  friend bool operator==(const Id&, const Id&) = default;
};

struct IdHash {
  std::size_t operator()(const Id& id) const { return std::hash<std::int64_t>()(id.value); }
};

// One job that was begun and handed to the process manager.
struct Job {
  Id id;
  std::string label;
  std::optional<std::string> description;
  std::string command;
  std::string cwd;
  std::string stdout_path;
  std::string stderr_path;
  internal::spawn::Process process;
};

class Manager {
 public:
  // The jobs of `working_directory`, started by `processes`, whose serving loop the owner runs.
  Manager(std::string working_directory, std::shared_ptr<internal::spawn::Manager> processes);

  // The same with a process manager of its own for the directory.
  static std::shared_ptr<Manager> new_(std::string working_directory);

  // Begins a job that runs `sh -c command` in `cwd` (absent: the working directory) and waits
  // for the process manager's answer. Raises the error of the directory or the files, or the
  // process manager's answer when the child cannot be started.
  Async<Job> spawn(std::string label, std::optional<std::string> description, std::string command,
                   std::optional<std::string> cwd = std::nullopt);

  // The next job number, which is then used up.
  Id new_id() { return Id{next_++}; }

  // The directory that holds job number `id`'s output.
  std::string job_directory(Id id) const;

  const std::string& working_directory() const { return working_directory_; }
  internal::spawn::Manager& processes() { return *processes_; }
  // Every job begun by this manager, by number.
  const std::unordered_map<Id, Job, IdHash>& jobs() const { return jobs_; }

 private:
  // Moves the next number past the job directories already there, once per manager; true when
  // it moved.
  Async<bool> skip_existing(const std::string& jobs_root);

  std::int64_t next_ = 0;
  bool skipped_existing_ = false;
  std::string working_directory_;
  std::shared_ptr<internal::spawn::Manager> processes_;
  std::unordered_map<Id, Job, IdHash> jobs_;
};

}  // namespace tavik::job
