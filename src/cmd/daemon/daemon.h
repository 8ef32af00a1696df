// `Daemon`: the state that the daemon's request handler and its exit watchers share: the model
// catalogue, the source of task ids, the process manager of the task servers, and the tasks.
//
// A task (`Server`) is one `server` process for one project directory on a loopback port of
// its own. It is registered under its directory and under its id at once, and leaves both at
// once when its process exits, so no reader sees it in one map only. Creating a task suspends
// (port search, process start) between its duplicate check and its registration; meanwhile
// its directory and port are reserved, so that overlapping creations can neither start two
// servers on one directory nor hand one port to two of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async/aqueue/queue.h"
#include "async/async.h"
#include "cmd/daemon/print.h"
#include "core/json/json.h"
#include "internal/spawn/manager.h"
#include "internal/uuid/uuid.h"
#include "model/loader.h"

namespace tavik::cmd::daemon {

// One task: its id, its server's port, the name given at creation and its project directory
// (the canonical path).
struct Server {
  internal::uuid::Uuid id;
  std::int32_t port = 0;
  std::string name;
  std::string cwd;

  // {"name", "id", "cwd", "port"}.
  core::json::Json to_json() const;

  friend bool operator==(const Server&, const Server&) = default;
};

// The tasks by directory, in the order they were registered (a task made again for a directory
// goes to the end).
class TasksByCwd {
 public:
  const Server* find(const std::string& cwd) const;
  void insert(Server server);
  void erase(const std::string& cwd);

  std::vector<Server>::const_iterator begin() const { return tasks_.begin(); }
  std::vector<Server>::const_iterator end() const { return tasks_.end(); }
  std::size_t size() const { return tasks_.size(); }

 private:
  // Few tasks run at once: a list is the simplest ordered map.
  std::vector<Server> tasks_;
};

class Daemon {
 public:
  Daemon(model::Loader loader, std::shared_ptr<internal::uuid::Source> uuid_source,
         std::string manager_directory, Print print = print_to_stdout);
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The process manager's serving loop; returns only by failing.
  async::Async<void> start();

  const model::Loader& loader() const { return loader_; }
  internal::uuid::Generator& uuids() { return uuids_; }
  internal::spawn::Manager& manager() { return manager_; }
  TasksByCwd& tasks_by_cwd() { return tasks_by_cwd_; }
  std::unordered_map<internal::uuid::Uuid, Server, internal::uuid::UuidHash>& tasks_by_id() {
    return tasks_by_id_;
  }
  // Registered under both keys.
  void register_task(const Server& server);
  // Removes the task's directory and id, each only where it still names this task.
  void unregister_task(const Server& server);
  // The registered task with this id and port, still the same one.
  bool is_registered(const Server& server) const;

  // Reservations of creations under way. A port is taken when it is reserved or registered.
  bool cwd_pending(const std::string& cwd) const { return pending_cwds_.count(cwd) > 0; }
  bool port_taken(std::int32_t port) const;
  void reserve(const std::string& cwd);
  void reserve_port(std::int32_t port) { pending_ports_.insert(port); }
  // Ends a creation's reservation and wakes those waiting for the directory.
  void release(const std::string& cwd, std::optional<std::int32_t> port);
  // Waits until no creation for the directory is under way.
  async::Async<void> wait_for_creation(std::string cwd);

  void print(const std::string& line) const { print_(line); }

 private:
  model::Loader loader_;
  internal::uuid::Generator uuids_;
  internal::spawn::Manager manager_;
  TasksByCwd tasks_by_cwd_;
  std::unordered_map<internal::uuid::Uuid, Server, internal::uuid::UuidHash> tasks_by_id_;
  std::set<std::string> pending_cwds_;
  std::set<std::int32_t> pending_ports_;
  // Per directory under creation, the queues of those waiting for it to end.
  std::unordered_map<std::string, std::vector<std::shared_ptr<async::Queue<bool>>>> waiting_;
  Print print_;
};

}  // namespace tavik::cmd::daemon
