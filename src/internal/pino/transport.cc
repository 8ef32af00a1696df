#include "internal/pino/transport.h"

#include <exception>
#include <vector>

#include "async/cancelled.h"
#include "async/fs/directory.h"
#include "async/os_error/os_error.h"
#include "async/protect_from_cancel.h"
#include "internal/errno/errno.h"
#include "internal/path/path.h"
#include "internal/pino/console_writer.h"
#include "internal/pino/record.h"

namespace tavik::internal::pino {

namespace {

namespace fs = async::fs;

constexpr int kFilePermission = 0644;
constexpr int kDirectoryPermission = 0755;

// Gives the turn back on every way out of a delivery.
using Turn = async::Permit;

std::string line_of(const nlohmann::ordered_json& record) {
  std::string line = record_text(record);
  line += '\n';
  return line;
}

Async<void> write_to_file(Transport::File file, nlohmann::ordered_json record) {
  co_await file.turn->acquire();
  Turn turn(*file.turn);
  if (!file.file->has_value()) {
    const std::string directory(path::dirname(file.path));
    if (!co_await fs::exists(directory)) co_await mkdir(directory);
    const bool present = co_await fs::exists(file.path);
    // An existing log is continued, a new one starts empty.
    file.file->emplace(
        co_await fs::open(file.path, fs::OpenMode::Write, fs::SyncMode::NoSync,
                          {.append = present, .create = kFilePermission, .truncate = !present}));
  }
  co_await (*file.file)->write(line_of(record));
}

// Clean-up that logs what it did runs in a coroutine being cancelled; its record is what tells
// the reader why things stopped, so the delivery finishes whatever the cancellation. The
// cancellation stays marked and is raised at the caller's next suspension point, not here, so
// that clean-up logging several records loses none of them.
Async<void> deliver_even_when_cancelled(Transport::File file, nlohmann::ordered_json record) {
  std::exception_ptr failure;
  try {
    co_await async::protect_from_cancel([&]() -> Async<void> {
      failure = co_await write_to_file(std::move(file), std::move(record)).settle();
    });
  } catch (const async::Cancelled&) {
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

Transport::File::File(std::string path)
    : path(std::move(path)),
      file(std::make_shared<std::optional<async::fs::File>>()),
      turn(std::make_shared<async::Semaphore>(1)) {}

std::shared_ptr<Transport> Transport::console() {
  return std::make_shared<Transport>(Console{});
}

std::shared_ptr<Transport> Transport::callback(
    std::function<void(const nlohmann::ordered_json& record)> function) {
  return std::make_shared<Transport>(Callback{std::move(function)});
}

Async<void> Transport::write(nlohmann::ordered_json record) {
  switch (variant_.index()) {
    case 0:
      write_console_line(line_of(record));
      break;
    case 1:
      // The variant's handles are copied, so the delivery holds the file state itself.
      co_await deliver_even_when_cancelled(std::get<File>(variant_), std::move(record));
      break;
    case 2:
      std::get<Queue>(variant_).queue->put(std::move(record));
      break;
    case 3:
      break;
    case 4:
      std::get<Callback>(variant_).function(record);
      break;
  }
}

Async<void> mkdir(std::string path) {
  std::vector<std::string> missing;
  std::string current = std::move(path);
  while (current != "." && !current.empty() && !co_await fs::exists(current)) {
    missing.push_back(current);
    current = std::string(path::dirname(current));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    try {
      co_await fs::mkdir(*it, kDirectoryPermission);
    } catch (const async::OSError& e) {
      if (e.errnum() != errno_::eexist) throw;
    }
  }
}

}  // namespace tavik::internal::pino
