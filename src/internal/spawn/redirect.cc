#include "internal/spawn/redirect.h"

namespace tavik::internal::spawn {

std::string Buffer::text() const {
  std::string out;
  for (const std::string& chunk : chunks_) out += chunk;
  return out;
}

void RedirectToFile::after_spawn() {
  if (closed_) return;
  closed_ = true;
  file_.close();
}

async::Async<std::shared_ptr<RedirectToFile>> redirect_to_file(std::string path, bool append,
                                                               std::optional<int> create,
                                                               bool truncate) {
  async::fs::File file = co_await async::fs::open(
      std::move(path), async::fs::OpenMode::Write, async::fs::SyncMode::NoSync,
      {.append = append, .create = create, .truncate = truncate});
  co_return std::make_shared<RedirectToFile>(std::move(file));
}

}  // namespace tavik::internal::spawn
