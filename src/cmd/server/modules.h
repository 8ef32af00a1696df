// The module routes: the modules of the served language below the working directory, and the
// publishing of one of them with `vorn publish`.
//
// The list walks the directory tree depth first in listing order: a directory that holds
// "vorn.mod.json" is loaded as a module and not searched further; links to directories are not
// followed, hidden directories are searched. The first error ends the listing; the route
// answers it 500 "InternalServerError" with the error's text.
//
// Publishing runs the project's own build tool, so the path must be a module of this working
// directory: the path (relative to the working directory) is resolved, must lie at or under the
// working directory's real path, and must load as a module before anything runs; otherwise
// the answer is 404 "No Tarrow module found in path '<path>': <why>". `vorn publish` then runs
// in the module's directory, without a time limit, with the server's environment less the
// model service's keys, and the module is loaded again as the run left it (gone: the same
// 404). A status other than 0 is answered 500 with the module and the run in the error's
// "metadata"; 0 is 201 "Created" with the same two entries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/http/server_connection.h"
#include "core/json/json.h"
#include "internal/vorn/module.h"

namespace tavik::cmd::server {

// Appends every module at or below `directory` to `modules`; raises the first error met.
async::Async<void> collect_modules(std::string directory,
                                   std::vector<std::shared_ptr<internal::vorn::Module>>& modules);

// Answers GET /v1/tarrow/modules.
async::Async<void> serve_module_list(async::http::ServerConnection& connection);

// Answers POST /v1/tarrow/publish for the request body already read.
async::Async<void> serve_publish(async::http::ServerConnection& connection,
                                 const core::json::Json& body);

}  // namespace tavik::cmd::server
