/*
 * Opens a job's output through `open_regular`, so that what is not a regular file is refused
 * before anything is written.
 */
#include "internal/fsx/file_read.h"

#include <string>

#include "internal/fsx/fsx.h"
#include "internal/fsx/regular_file.h"

namespace tavik::internal::fsx {

async::Async<FileRead> FileRead::create(std::string_view path) {
  co_return FileRead(co_await open_regular(std::string(path), async::fs::OpenMode::Write,
                                           {.create = kFilePermission, .truncate = true}));
}

}  // namespace tavik::internal::fsx
