#include "async/process/redirect_to_file.h"

namespace async::process {

void RedirectToFile::after_spawn() {
  if (closed_) return;
  closed_ = true;
  file_.close();
}

Async<std::shared_ptr<RedirectToFile>> redirect_to_file(std::string path, bool append,
                                                        std::optional<int> create, bool truncate) {
  // Without blocking: a FIFO in the file's place that nobody reads would hold the worker, and
  // with it the manager's loop, for good. The child's copy is made blocking again at its start.
  fs::File file = co_await fs::open(
      std::move(path), fs::OpenMode::Write, fs::SyncMode::NoSync,
      {.append = append, .create = create, .truncate = truncate, .nonblocking = true});
  co_return std::make_shared<RedirectToFile>(std::move(file));
}

}  // namespace async::process
