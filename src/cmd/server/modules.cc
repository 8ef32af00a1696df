/*
 * Answers two HTTP routes: one lists the modules found under the working directory, the other
 * publishes one of them by running `vorn publish`. Both finish the work that may fail before
 * `send_response`, so a failure can still be thrown as an `HttpError` and become the whole answer.
 * A publish request passes the body check, `load_own_module`, the child process and a second load,
 * and the exit status then picks 201 or 500. Each catch-all rethrows cancellation first, so a stop
 * is not turned into an error answer.
 */
#include "cmd/server/modules.h"

#include <exception>
#include <optional>
#include <utility>

#include "async/cancelled.h"
#include "async/os_error/os_error.h"
#include "cmd/server/http_error.h"
#include "cmd/server/routes.h"
#include "core/error_forms.h"
#include "internal/exposure/exposure.h"
#include "internal/fsx/fsx.h"
#include "internal/os/os.h"
#include "internal/path/path.h"
#include "internal/spawn/completed_process.h"
#include "internal/spawn/run.h"

namespace tavik::cmd::server {

namespace fsx = internal::fsx;
namespace vorn = internal::vorn;
using core::json::Json;

namespace {

// A path that is missing, fails to load or lies outside the working directory gets the same 404;
// only the text after the colon tells them apart.
HttpError no_module(const std::string& path, const std::string& why) {
  return error_answer(404, "NotFound", "No Tarrow module found in path '" + path + "': " + why);
}

// The module in the directory `real`; else the 404 for `path`, the path as the client gave it.
async::Async<std::shared_ptr<vorn::Module>> load_module(const std::string& path,
                                                        const std::string& real) {
  try {
    co_return co_await vorn::Module::load(real);
  } catch (...) {
    if (async::is_cancelled_error(std::current_exception())) throw;
    throw no_module(path, core::error_text(std::current_exception()));
  }
}

// The module at `path` when it is one of the working directory's; else the 404.
async::Async<std::shared_ptr<vorn::Module>> load_own_module(const std::string& path) {
  const std::string cwd = internal::os::cwd();
  std::optional<std::string> why;
  std::string real;
  try {
    real = co_await fsx::resolve(internal::path::join(cwd, path));
    // Both sides are resolved so that like is compared with like: under /work, a path that
    // resolves to /other is refused.
    if (!internal::exposure::lies_within(real, co_await fsx::resolve(cwd))) {
      why = "the path lies outside the working directory";
    }
  } catch (const async::OSError&) {
    // Only an `OSError` becomes the 404 here; other exceptions leave unchanged. When `why` stays
    // empty, `real` has been set.
    why = core::error_text(std::current_exception());
  }
  if (why) throw no_module(path, *why);
  co_return co_await load_module(path, real);
}

// {"path", "name", "version", "description"}.
Json module_entry(const vorn::Module& module, std::string path) {
  Json entry = Json::object();
  entry["path"] = std::move(path);
  entry["name"] = module.name();
  entry["version"] = module.version();
  entry["description"] = module.description();
  return entry;
}

// {"status", "stdout", "stderr"}.
Json process_entry(const internal::spawn::CompletedProcess& process) {
  Json entry = Json::object();
  entry["status"] = process.status;
  entry["stdout"] = process.stdout;
  entry["stderr"] = process.stderr;
  return entry;
}

}  // namespace

// Walks depth first and stops at a directory that holds the module file: if both a and a/b have
// one, only a is listed. One failed load ends the whole walk. `modules` is a reference held across
// suspensions, so the caller must keep it alive until the walk is done.
async::Async<void> collect_modules(std::string directory,
                                   std::vector<std::shared_ptr<vorn::Module>>& modules) {
  if (co_await fsx::exists(internal::path::join(directory, vorn::kModuleFile))) {
    modules.push_back(co_await vorn::Module::load(directory));
    co_return;
  }
  for (const fsx::DirectoryEntry& entry : co_await fsx::list_directory(directory)) {
    if (entry.kind == fsx::FileKind::Directory) co_await collect_modules(entry.path, modules);
  }
}

async::Async<void> serve_module_list(async::http::ServerConnection& connection) {
  std::vector<std::shared_ptr<vorn::Module>> modules;
  try {
    co_await collect_modules(internal::os::cwd(), modules);
  } catch (...) {
    if (async::is_cancelled_error(std::current_exception())) throw;
    throw error_answer(500, "InternalServerError", core::error_text(std::current_exception()));
  }
  Json list = Json::array();
  for (const std::shared_ptr<vorn::Module>& module : modules) {
    // The list gives the module's own path, whereas a publish answer repeats the path the client
    // sent.
    list.push_back(module_entry(*module, module->path()));
  }
  co_await connection.send_response(200, "OK", json_headers());
  co_await connection.write(Json{{"modules", std::move(list)}});
  co_await connection.end_response();
}

async::Async<void> serve_publish(async::http::ServerConnection& connection, const Json& body) {
  const Json* path_value = nullptr;
  if (body.is_object()) {
    auto module = body.find("module");
    if (module != body.end() && module->is_object()) {
      auto path = module->find("path");
      if (path != module->end() && path->is_string()) path_value = &*path;
    }
  }
  // A body that is no object, a `module` that is no object and a `path` that is no string all end
  // here; an empty string does not.
  if (!path_value)
    throw error_answer(400, "BadRequest", "Missing 'module.path' field in request body");
  const std::string path = path_value->get<std::string>();
  std::shared_ptr<vorn::Module> module = co_await load_own_module(path);

  std::optional<internal::spawn::CompletedProcess> run;
  try {
    // A throw means the run itself failed; a command that ran and exited non-zero comes back as a
    // `status`, judged below.
    run = co_await internal::spawn::spawn("vorn", {"publish"}, module->path(), std::nullopt,
                                          std::nullopt, std::nullopt,
                                          internal::spawn::kModelKeyVariables);
  } catch (...) {
    if (async::is_cancelled_error(std::current_exception())) throw;
    throw error_answer(500, "InternalServerError",
                       "Failed to spawn 'vorn publish' for '" + path +
                           "': " + core::error_text(std::current_exception()));
  }
  // The answer tells the module as the publication left it (a publication may stamp its
  // version), and one that is gone afterwards is no module either.
  const std::shared_ptr<vorn::Module> published = co_await load_module(path, module->path());
  Json entries = Json::object();
  entries["module"] = module_entry(*published, path);
  entries["process"] = process_entry(*run);
  // Status 1 gives a 500 with both entries under the error's metadata, status 0 a 201 with them at
  // the top level. The 500 is written by hand because `error_answer` takes only a message.
  if (run->status != 0) {
    co_await connection.send_response(500, "InternalServerError", json_headers());
    co_await connection.write(
        error_body("Failed to publish module at '" + path + "'", std::move(entries)));
  } else {
    co_await connection.send_response(201, "Created", json_headers());
    co_await connection.write(std::move(entries));
  }
  co_await connection.end_response();
}

}  // namespace tavik::cmd::server
