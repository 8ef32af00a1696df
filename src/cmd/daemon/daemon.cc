/*
 * Keeps the running tasks in two indexes and the reservations that cover a creation while it is
 * suspended. A creation has to register its task before it calls `release`; in the other order, a
 * gap opens in which its directory and port look free. No lock guards these containers.
 */
#include "cmd/daemon/daemon.h"

#include "async/task_group.h"

namespace tavik::cmd::daemon {

core::json::Json Server::to_json() const {
  core::json::Json json = core::json::Json::object();
  json["name"] = name;
  json["id"] = id.to_string();
  json["cwd"] = cwd;
  json["port"] = port;
  return json;
}

// The pointer leads into the vector, so it holds only until the next insert or erase.
const Server* TasksByCwd::find(const std::string& cwd) const {
  for (const Server& task : tasks_) {
    if (task.cwd == cwd) return &task;
  }
  return nullptr;
}

void TasksByCwd::insert(Server server) {
  // Keeps one entry per directory, which lets `erase` stop at its first match.
  erase(server.cwd);
  tasks_.push_back(std::move(server));
}

void TasksByCwd::erase(const std::string& cwd) {
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->cwd == cwd) {
      tasks_.erase(it);
      return;
    }
  }
}

Daemon::Daemon(model::Loader loader, std::shared_ptr<internal::uuid::Source> uuid_source,
               std::string manager_directory, Print print)
    : loader_(std::move(loader)),
      uuids_(std::move(uuid_source)),
      manager_(std::move(manager_directory)),
      print_(std::move(print)) {}

async::Async<void> Daemon::start() {
  co_await async::with_task_group<void>(
      [this](async::TaskGroup<void>&) -> async::Async<void> { co_await manager_.start(); });
}

void Daemon::register_task(const Server& server) {
  tasks_by_cwd_.insert(server);
  tasks_by_id_.insert_or_assign(server.id, server);
}

void Daemon::unregister_task(const Server& server) {
  const Server* by_cwd = tasks_by_cwd_.find(server.cwd);
  // The directory may have been registered again under a new id; the older task's exit must then
  // leave the newer entry in place.
  if (by_cwd && by_cwd->id == server.id) tasks_by_cwd_.erase(server.cwd);
  auto by_id = tasks_by_id_.find(server.id);
  if (by_id != tasks_by_id_.end() && by_id->second == server) tasks_by_id_.erase(by_id);
}

bool Daemon::is_registered(const Server& server) const {
  auto it = tasks_by_id_.find(server.id);
  return it != tasks_by_id_.end() && it->second == server;
}

bool Daemon::port_taken(std::int32_t port) const {
  if (pending_ports_.count(port) > 0) return true;
  for (const Server& task : tasks_by_cwd_) {
    if (task.port == port) return true;
  }
  return false;
}

void Daemon::reserve(const std::string& cwd) {
  pending_cwds_.insert(cwd);
}

void Daemon::release(const std::string& cwd, std::optional<std::int32_t> port) {
  pending_cwds_.erase(cwd);
  if (port) pending_ports_.erase(*port);
  auto it = waiting_.find(cwd);
  if (it == waiting_.end()) return;
  // The list is taken out of the map before anyone is woken, so a waiter that queues again starts
  // a fresh list. The reservation is already gone by then, which lets the waiter's loop end.
  std::vector<std::shared_ptr<async::Queue<bool>>> waiters = std::move(it->second);
  waiting_.erase(it);
  for (const auto& waiter : waiters) waiter->put(true);
}

async::Async<void> Daemon::wait_for_creation(std::string cwd) {
  // Checked again after each wake, since another creation may have reserved the directory before
  // this one resumes. Each round needs a new queue because `release` discards the old list.
  while (cwd_pending(cwd)) {
    auto waiter = std::make_shared<async::Queue<bool>>();
    waiting_[cwd].push_back(waiter);
    co_await waiter->get();
  }
}

}  // namespace tavik::cmd::daemon
