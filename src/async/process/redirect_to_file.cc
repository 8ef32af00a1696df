#include "async/process/redirect_to_file.h"

namespace async::process {

void RedirectToFile::after_spawn() {
  if (closed_) return;
  closed_ = true;
  file_.close();
}

Async<std::shared_ptr<RedirectToFile>> redirect_to_file(std::string path, bool append,
                                                        std::optional<int> create, bool truncate) {
  fs::File file = co_await fs::open(std::move(path), fs::OpenMode::Write, fs::SyncMode::NoSync,
                                    {.append = append, .create = create, .truncate = truncate});
  co_return std::make_shared<RedirectToFile>(std::move(file));
}

}  // namespace async::process
