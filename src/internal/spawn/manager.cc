#include "internal/spawn/manager.h"

#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <functional>
#include <span>
#include <utility>

#include "async/pipe/pipe.h"
#include "async/process/process.h"
#include "async/try_await.h"
#include "core/utf8.h"
#include "internal/spawn/child.h"

namespace tavik::internal::spawn {

namespace {

namespace process = async::process;

const char kContext[] = "@process.run()";

// Reads the parent's end until the child and everything that inherited the end let go, and
// hands each chunk to `take` (none: dropped), then the empty one of the end.
Async<void> collect(std::shared_ptr<async::pipe::PipeRead> pipe,
                    std::function<void(std::string_view)> take) {
  std::array<char, Manager::kCollectChunk> chunk;
  while (true) {
    const std::size_t n = co_await pipe->read(std::span<char>(chunk.data(), chunk.size()));
    if (n == 0) break;
    if (take) take(std::string_view(chunk.data(), n));
  }
  pipe->close();
  if (take) take(std::string_view());
}

// What the child's stream is connected to; null for `Inherit`.
Async<std::shared_ptr<process::ProcessOutput>> make_target(async::TaskGroup<void>& group,
                                                           const Redirect& choice) {
  const Redirect::Variant& v = choice.variant();
  if (const auto* file = std::get_if<Redirect::File>(&v)) {
    co_return co_await redirect_to_file(file->path);
  }
  if (std::holds_alternative<Redirect::Inherit>(v)) co_return nullptr;
  std::function<void(std::string_view)> take;
  if (const auto* buffer = std::get_if<Redirect::Buffer>(&v)) {
    // Each chunk is decoded by itself, so a character split between two reads becomes U+FFFD.
    take = [into = buffer->buffer](std::string_view bytes) {
      if (!bytes.empty()) into->write(core::utf8::decode_lenient(bytes));
    };
  } else if (const auto* callback = std::get_if<Redirect::Callback>(&v)) {
    take = callback->take;
  }
  auto [read_end, target] = process::read_from_process();
  group.spawn_bg([pipe = std::make_shared<async::pipe::PipeRead>(std::move(read_end)),
                  take = std::move(take)]() { return collect(pipe, take); });
  co_return target;
}

// Waits for the child's exit and reaps it; a cancelled wait ends the child and leaves no
// zombie behind.
Async<int> wait_for_exit(int pid, std::shared_ptr<std::optional<int>> cell) {
  const int status = co_await process::wait_for_exit(pid, kContext);
  *cell = status;
  co_return status;
}

}  // namespace

Async<Process> Manager::spawn(std::string exec, std::vector<std::string> args, Redirect stderr,
                              Redirect stdout, std::optional<std::string> cwd,
                              SpawnSettings settings) {
  auto reply = std::make_shared<async::Queue<Reply>>();
  requests_.put(Spawn{std::move(exec), std::move(args), std::move(stderr), std::move(stdout),
                      std::move(cwd), std::move(settings), reply});
  Reply answer = co_await reply->get();
  if (auto* error = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*error);
  co_return std::get<Process>(std::move(answer));
}

Async<void> Manager::start() {
  const async::Outcome<void> served = co_await async::try_await(
      async::with_task_group<void>([this](async::TaskGroup<void>& group) -> Async<void> {
        while (true) co_await serve(group, co_await requests_.get());
      }));
  processes_.clear();
  // Values already queued are taken without a suspension, so a cancelled loop answers too.
  while (requests_.size() > 0) {
    Spawn waiting = co_await requests_.get();
    waiting.reply->put(served.error());
  }
  served.value();
}

Async<void> Manager::serve(async::TaskGroup<void>& group, Spawn request) {
  const Pid pid = new_pid();
  std::shared_ptr<process::ProcessOutput> err_target, out_target;
  const async::Outcome<void> targets = co_await async::try_await([&]() -> Async<void> {
    err_target = co_await make_target(group, request.stderr);
    out_target = co_await make_target(group, request.stdout);
  });
  if (!targets) {
    // Closing the child's end of a pipe ends its collector; closing a file releases it.
    if (err_target) err_target->after_spawn();
    request.reply->put(targets.error());
    targets.rethrow_if_cancelled();
    co_return;
  }
  process::SpawnOptions options;
  options.stdout = out_target;
  options.stderr = err_target;
  options.cwd = request.cwd;
  options.env_remove = request.settings.env_remove;
  options.new_process_group = request.settings.new_process_group;
  options.stdin_null = request.settings.stdin_null;
  // The child is started before the answer, so that a start failure is that request's answer
  // and not the end of the loop (the targets are released either way).
  const async::Outcome<int> spawned = co_await async::try_await(
      process::spawn(request.exec, request.args, std::move(options), kContext));
  if (!spawned) {
    request.reply->put(spawned.error());
    spawned.rethrow_if_cancelled();
    co_return;
  }
  const int os_pid = *spawned;
  auto cell = std::make_shared<std::optional<int>>();
  async::Task<int> task = group.spawn([os_pid, cell]() { return wait_for_exit(os_pid, cell); },
                                      /*no_wait=*/false, /*allow_failure=*/true);
  Process started{pid, cell, task, request.stdout, request.stderr};
  processes_.insert_or_assign(pid, started);
  request.reply->put(std::move(started));
}

}  // namespace tavik::internal::spawn
