// An output file made for a background job: created empty (or emptied) for writing, without
// data synchronisation. Despite the name it is written, not read.
#pragma once

#include <string_view>

#include "async/async.h"
#include "async/fs/file.h"

namespace tavik::internal::fsx {

class FileRead {
 public:
  // Opens the path write-only, created with 0644 or truncated ("@fs.open()"), without
  // blocking; what is not a regular file raises `NotRegularFile`.
  static async::Async<FileRead> create(std::string_view path);

  async::fs::File& file() { return file_; }
  void close() { file_.close(); }

 private:
  explicit FileRead(async::fs::File file) : file_(std::move(file)) {}
  async::fs::File file_;
};

}  // namespace tavik::internal::fsx
