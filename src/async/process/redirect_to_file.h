// An open file as a child's standard output or error.
//
// The child receives the file's descriptor; the parent's copy is closed once the spawn attempt
// is over, so the file stays open exactly as long as the child holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/fs/file.h"
#include "async/internal/coroutine/async.h"
#include "async/process/process.h"

namespace async::process {

class RedirectToFile : public ProcessOutput {
 public:
  explicit RedirectToFile(fs::File file) : file_(std::move(file)) {}
  int fd() override { return file_.fd(); }
  void after_spawn() override;

 private:
  fs::File file_;
  bool closed_ = false;
};

// Opens the path write-only and without blocking (a FIFO that nobody reads fails with ENXIO
// rather than waiting for a reader), with O_APPEND, O_CREAT (with the permission) and O_TRUNC
// as chosen; failures raise `OSError` with "@fs.open()".
Async<std::shared_ptr<RedirectToFile>> redirect_to_file(std::string path, bool append = false,
                                                        std::optional<int> create = {},
                                                        bool truncate = false);

}  // namespace async::process
