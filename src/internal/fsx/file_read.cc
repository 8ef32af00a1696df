#include "internal/fsx/file_read.h"

#include <string>

#include "internal/fsx/fsx.h"

namespace tavik::internal::fsx {

async::Async<FileRead> FileRead::create(std::string_view path) {
  co_return FileRead(co_await async::fs::create(std::string(path), kFilePermission));
}

}  // namespace tavik::internal::fsx
