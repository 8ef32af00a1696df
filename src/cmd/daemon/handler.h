// `Handler`: what the daemon does with each request it receives.
//
// `serve_request` is the step of the request loop: it prints the request line, hands the
// request to `handle_request` and answers an `HttpError` that it raises (other errors end the
// connection unanswered). `handle_request` checks that the request comes from this machine's
// own browser, routes it by method and path segments and answers it: the page and its files,
// the model and task lists, task creation and the relays of a task's messages and events to
// its server. The checks, the answers and the files are those of the front door both
// executables share (internal/front_door), with the daemon's own settings: a request without
// Host is refused, a target shows in a line cut after a kibibyte, and the start lines show the
// port as configured.
//
// Routes (anything else is the unknown endpoint, 404 "NotFound"):
//   GET  /                        the page (index.html of the serve directory)
//   GET  /v1/models               {"models": [{"name": ...}, ...]}
//   GET  /v1/tasks                {"tasks": [task, ...]}
//   POST /v1/task                 creates the task of a directory and answers once its
//                                 server listens, or 500 with its last lines when it ends
//                                 first; 400 for a model the catalogue does not hold (tasks.cc)
//   POST /v1/task/<id>/message    relays a chat message to the task's server (tasks.cc)
//   GET  /v1/task/<id>/events     relays the task server's event stream (tasks.cc)
//   GET  /<file>                  a file of the serve directory, unless hidden (a component
//                                 that begins with ".")
// The page and files carry "X-Content-Type-Options: nosniff" and
// "Cross-Origin-Resource-Policy: same-origin"; both are read only from inside the serve
// directory, links resolved, and what was read is served again from memory for a second
// (internal/front_door/static_files.h). A file target that begins with "//" is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/http/message.h"
#include "async/http/server_connection.h"
#include "async/io/bytes.h"
#include "async/io/data.h"
#include "async/task_group.h"
#include "cmd/daemon/daemon.h"
#include "cmd/daemon/server_output.h"
#include "internal/front_door/door.h"
#include "internal/front_door/error_answer.h"
#include "internal/front_door/static_files.h"

namespace tavik::cmd::daemon {

// The first port a task's server is offered.
inline constexpr std::int32_t kFirstTaskPort = 9000;
// How long a relay keeps trying to reach a task's server that does not accept connections
// yet: a server just started may take a while to listen.
inline constexpr std::int64_t kRelayRetryMs = 10'000;
// The pause between two such attempts.
inline constexpr std::int64_t kRelayRetryPauseMs = 100;
// How long a creation waits for its new server to accept a connection (or to end) before it
// answers: a server that cannot run ends within moments, and is answered 500 with what it
// printed; one that takes longer is left to start, and answered 201.
inline constexpr std::int64_t kStartWaitMs = 10'000;
// How often the creation looks, meanwhile.
inline constexpr std::int64_t kStartPollMs = 20;
// How long the last lines of a server that ended may take to come through its output.
inline constexpr std::int64_t kOutputEndWaitMs = 1'000;

// The bytes of a file, for the page and static files: a missing file raises HttpError 404
// "NotFound" with the body "<h1>404 Not Found</h1>", one that is no regular file
// `fsx::NotRegularFile` (it is never waited on); other errors are raised as they are.
async::Async<async::io::Bytes> html_read_file(std::string path);

// What the handler raises for an answer that the request step gives (its code, reason and
// whole body): `json_error` makes one whose body is compact JSON, `text_error` one of text.
inline constexpr char kHttpErrorName[] = "tarrowlang/tavik/cmd/daemon.HttpError.HttpError";
using HttpError = internal::front_door::NamedErrorAnswer<kHttpErrorName>;
inline constexpr auto json_error = internal::front_door::json_error<HttpError>;
inline constexpr auto text_error = internal::front_door::text_error<HttpError>;

class Handler {
 public:
  // `main_group` is the daemon's main task group: each task's exit watcher runs in it, and so
  // does each creation, which then completes even when its request goes away. The daemon and
  // the group must outlive the handler; the two paths are copied.
  Handler(Daemon& daemon, std::string serve_directory, std::string exec_path,
          async::TaskGroup<void>& main_group);

  const internal::front_door::Door& door() const { return door_; }

  async::Async<void> serve_request(async::http::ServerConnection& conn,
                                   async::http::Request& request);
  async::Async<void> handle_request(async::http::Request& request,
                                    async::http::ServerConnection& conn);

  // The port the daemon's own page is served on (its requests' Origin names it); set once the
  // listeners are open.
  int own_port = 0;
  // Where the port search begins, and how long relays retry (tests choose their own).
  std::int32_t first_task_port = kFirstTaskPort;
  std::int64_t relay_retry_ms = kRelayRetryMs;
  std::int64_t start_wait_ms = kStartWaitMs;

 private:
  async::Async<void> model_list(async::http::ServerConnection& conn);
  async::Async<void> task_list(async::http::ServerConnection& conn);

  async::Async<void> create_task(async::http::ServerConnection& conn);
  // The part of a creation that runs in the main group: the duplicate check, the model check,
  // the reservation, the port search, the start, the exit watcher, the wait for the server to
  // listen and the registration.
  async::Async<std::shared_ptr<const Server>> start_task(std::string name, std::string model,
                                                         std::string cwd);
  // Waits until the started server accepts a connection on its port (none), or ends (its exit
  // status, once its output has ended), or `start_wait_ms` has passed (none).
  async::Async<std::optional<int>> wait_until_listening(const internal::spawn::Process& process,
                                                        const ServerOutput& output, int port);
  // The registered task of an id text; raises 400 or 404.
  async::Async<Server> find_task(std::string id_text);
  // What both relays forward: the task of the id text (400 or 404 otherwise), the request's
  // body and the headers passed on. Prints "[INFO] " + `what` + " task <id>...".
  struct Relay {
    Server task;
    async::io::Data body;
    async::http::HeaderMap headers;
  };
  async::Async<Relay> begin_relay(const async::http::Request& request, std::string id_text,
                                  async::http::ServerConnection& conn, std::string what);
  // `attempt()`, tried again while the task's server refuses connections, the task is
  // registered and `relay_retry_ms` has not passed; a failure raises 502 "Bad Gateway".
  template <class F>
  auto reach(const Server& task, F attempt) -> decltype(attempt());
  async::Async<void> relay_message(const async::http::Request& request, std::string id_text,
                                   async::http::ServerConnection& conn);
  async::Async<void> relay_events(const async::http::Request& request, std::string id_text,
                                  async::http::ServerConnection& conn);

  Daemon& daemon_;
  std::string exec_path_;
  async::TaskGroup<void>& main_group_;
  internal::front_door::Door door_;
  internal::front_door::StaticFiles files_;
};

// The request's path split at every "/", empty segments kept.
std::vector<std::string> split_path(std::string_view path);

}  // namespace tavik::cmd::daemon
