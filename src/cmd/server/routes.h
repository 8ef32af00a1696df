// The server's routes: one handler for every request of every connection.
//
//   OPTIONS any            204 "No Content", no header: no other origin is approved
//   GET  /                 the static root's index.html
//   GET  /v1/events        the event stream (event_stream.h)
//   GET  /v1/tarrow/modules  the module list (modules.h)
//   GET  /<anything else>  a static file of the static root
//   POST /v1/message       queues a chat message for the pump: 200 "OK", {}
//   POST /v1/tarrow/publish  publishes a module (modules.h)
//   anything else          404 "NotFound", "Unknown endpoint: " + the target
// Targets compare exactly with the whole request target, so a query makes another target.
//
// The checks, the answers, the page and the files are those of the front door both executables
// share (internal/front_door), with the server's own settings: every request with a Host header
// must name a loopback host (403 "Forbidden", "Host not allowed: " + value), one without passes;
// a request that another site's page makes is refused on every route but as a top-level
// navigation (403, "Cross-site request not allowed"); every route but the index page and static
// files refuses a present Origin other than the server's own (403, "Origin not allowed: " +
// value); the POST routes take only a JSON body (415 "UnsupportedMediaType", "Unsupported
// Content-Type: " + the type or "(none)" + "; expected application/json"). A static target
// "//x" is read as "/x"; what was read is served again from memory for a second. A target shows
// whole in the printed lines, and the start lines show the port bound. No answer carries a CORS
// header. Failures are raised as `HttpError` before anything of the answer is written;
// `connection_handler` answers them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "async/aqueue/queue.h"
#include "async/async.h"
#include "async/http/header_map.h"
#include "async/http/message.h"
#include "async/http/server_connection.h"
#include "async/io/bytes.h"
#include "cmd/server/event_stream.h"
#include "cmd/server/http_error.h"
#include "internal/front_door/door.h"
#include "internal/front_door/static_files.h"
#include "openai/message_param.h"

namespace tavik::cmd::server {

using MessageQueue = async::Queue<openai::ChatCompletionMessageParam>;

// What the routes share with the rest of the server, which outlives them.
struct ServerContext {
  // As typed on the command line; read anew for every static file.
  std::string static_root;
  LogBroadcast* log = nullptr;
  MessageQueue* messages = nullptr;
};

struct Routes {
  Routes(ServerContext context, int port);

  ServerContext context;
  // The port the server listens on: its own Origin is "http://" + a loopback name + ":" + it.
  int port = 0;
  // The page and the files of the static root, kept a while once read.
  std::shared_ptr<internal::front_door::StaticFiles> files;

  // Answers the request, or raises an `HttpError` before writing anything.
  async::Async<void> handle(async::http::ServerConnection& connection,
                            const async::http::Request& request) const;
};

// 404 "NotFound" with "Unknown endpoint: " + the target.
HttpError unknown_endpoint(std::string_view target);

// "Content-Type: application/json".
async::http::HeaderMap json_headers();

// The server's front door.
const internal::front_door::Door& door();

// The whole file; a file that does not exist raises 404 "NotFound" with the body "<h1>404 Not
// Found</h1>", one that is no regular file `fsx::NotRegularFile` (it is never waited on), any
// other failure its own error.
async::Async<async::io::Bytes> html_read_file(std::string path);

// The connection loop's handler: prints "[INFO] Received request: <Method> <target>", routes
// the request and answers an `HttpError` with its code, reason and body.
async::http::RequestHandler connection_handler(std::shared_ptr<const Routes> routes);

}  // namespace tavik::cmd::server
