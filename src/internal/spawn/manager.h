// The process manager: starts children that outlive the coroutine that asked for them.
//
// A caller asks with `Manager::spawn` and gets a `Process` back; the serving loop
// `Manager::start`, one long-lived coroutine per manager, takes the requests one at a time in
// the order they were put, numbers each with the next `Pid` (0, 1, ...; used up even by a
// request that then fails), prepares the child's outputs, starts the child and answers. The
// children, and the collectors of their piped outputs, run in the loop's own task group, so
// the manager keeps every child it started, whoever asked. Without a running `start`,
// `spawn` waits.
//
// One child's trouble stays that child's: an output that cannot be prepared (a missing file)
// or a program that cannot be started (unknown program, missing working directory) is the
// answer to that request, raised by its `spawn`, and the loop goes on; a failure while waiting
// for a child's exit is raised by that `Process::wait` alone. Only a failed collector, or
// cancelling the caller of `start`, ends the loop: then every child still running is sent
// SIGTERM, the record of processes is emptied, every request still queued is answered with
// the error, and `start` raises it.
//
//   co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
//     g.spawn_bg([&]() { return manager.start(); }, /*no_wait=*/true);
//     Process p = co_await manager.spawn("sh", {"-c", "make"}, Redirect::File{err},
//                                        Redirect::File{out}, dir);
//     int status = co_await p.wait();
//   });
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "async/aqueue/queue.h"
#include "async/async.h"
#include "async/task_group.h"
#include "internal/spawn/redirect.h"

namespace tavik::internal::spawn {

using async::Async;

// The manager's own number for a child; not the operating system's process id.
struct Pid {
  std::int64_t value = 0;

  // The number in decimal.
  std::string output() const { return std::to_string(value); }
  friend bool operator==(const Pid& a, const Pid& b) { return a.value == b.value; }
  std::size_t hash_combine(std::size_t seed) const {
    return seed ^
           (std::hash<std::int64_t>()(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};

struct PidHash {
  std::size_t operator()(const Pid& pid) const { return std::hash<std::int64_t>()(pid.value); }
};

// A child started by a manager.
struct Process {
  Pid pid;
  // Empty until the child has exited, then its exit status.
  std::shared_ptr<std::optional<int>> exit_status;
  // The coroutine that waits for the child; its value is the exit status.
  async::Task<int> task;
  // The request's choices, through which a `Redirect::Buffer`'s contents are reached.
  Redirect stdout;
  Redirect stderr;

  // The exit status once the child has exited; raises what waiting for it raised, and
  // `Cancelled` when the caller or the manager's loop is cancelled.
  Async<int> wait() const { return task.wait(); }

  // Ends the child: its wait is cancelled, which sends it SIGTERM and reaps it once it has
  // ended. A child that has exited already is left as it is.
  void stop() const { task.coroutine()->cancel(); }
};

// The answer to one request.
using Reply = std::variant<Process, std::exception_ptr>;

// How a manager's child starts, beyond its program, outputs and directory.
struct SpawnSettings {
  // Inherited variables the child must not see.
  std::vector<std::string> env_remove;
  // The child leads a process group of its own, so that ending the group ends everything it
  // started.
  bool new_process_group = false;
  // The child's standard input reads /dev/null instead of being shared with the manager's
  // process, whose input is nobody's to take.
  bool stdin_null = false;
};

// One request.
struct Spawn {
  std::string exec;
  std::vector<std::string> args;
  Redirect stderr;
  Redirect stdout;
  std::optional<std::string> cwd;
  SpawnSettings settings;
  std::shared_ptr<async::Queue<Reply>> reply;
};

class Manager {
 public:
  // Each read of a piped output takes at most this much; a `Redirect::Buffer` receives one
  // text per read until its limit, and the rest is still read, so the child never blocks.
  static constexpr std::size_t kCollectChunk = 1024;

  explicit Manager(std::string directory) : directory_(std::move(directory)) {}
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Asks the serving loop to start `exec` with `args` (searched on PATH when it has no "/"),
  // the start-up environment (less `settings.env_remove`), standard input shared (or /dev/null
  // with `settings.stdin_null`), the two
  // outputs as chosen and the working directory `cwd` (absent: the manager process's). Returns
  // the started child, or raises the error of its preparation or start. The manager must
  // outlive the call.
  Async<Process> spawn(std::string exec, std::vector<std::string> args,
                       Redirect stderr = Redirect::Inherit{}, Redirect stdout = Redirect::Inherit{},
                       std::optional<std::string> cwd = std::nullopt, SpawnSettings settings = {});

  // The serving loop; never returns normally, raises the failure that ends it.
  Async<void> start();

  // The current counter, which then goes up by one.
  Pid new_pid() { return Pid{counter_++}; }

  std::int64_t counter() const { return counter_; }
  const std::string& directory() const { return directory_; }
  // Every child started since the manager was made (emptied when the loop fails).
  const std::unordered_map<Pid, Process, PidHash>& processes() const { return processes_; }
  // Requests not yet taken by the loop.
  std::size_t queued() const { return requests_.size(); }

 private:
  Async<void> serve(async::TaskGroup<void>& group, Spawn request);

  std::int64_t counter_ = 0;
  std::string directory_;
  std::unordered_map<Pid, Process, PidHash> processes_;
  async::Queue<Spawn> requests_;
};

}  // namespace tavik::internal::spawn
