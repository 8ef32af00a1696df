// Where a managed child's standard output or standard error goes.
//
// Four choices, in this order: `Inherit` (the default: the child shares the manager's
// stream), `Buffer` (a pipe whose data the manager collects into a shared `spawn::Buffer`,
// one text per chunk read), `File` (an existing file, opened write-only without creating,
// truncating or appending, so the child writes from its start), and `Discard` (a pipe whose
// data the manager reads and drops, so the child never blocks on it).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "async/fs/file.h"
#include "async/internal/coroutine/async.h"
#include "async/process/process.h"

namespace tavik::internal::spawn {

// Output collected from a child: one text per chunk read, in order.
class Buffer {
 public:
  void write(std::string text) { chunks_.push_back(std::move(text)); }
  const std::vector<std::string>& chunks() const { return chunks_; }
  // The chunks joined.
  std::string text() const;

 private:
  std::vector<std::string> chunks_;
};

class Redirect {
 public:
  struct Inherit {};
  struct Buffer {
    std::shared_ptr<spawn::Buffer> buffer;
  };
  struct File {
    std::string path;
  };
  struct Discard {};
  using Variant = std::variant<Inherit, Buffer, File, Discard>;

  Redirect() = default;
  Redirect(Inherit v) : variant_(v) {}            // NOLINT(google-explicit-constructor)
  Redirect(Buffer v) : variant_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Redirect(File v) : variant_(std::move(v)) {}    // NOLINT(google-explicit-constructor)
  Redirect(Discard v) : variant_(v) {}            // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return variant_; }

 private:
  Variant variant_;
};

// An open file as a child's output: the child gets its descriptor, and the parent's copy is
// closed once the child has been started.
class RedirectToFile : public async::process::ProcessOutput {
 public:
  explicit RedirectToFile(async::fs::File file) : file_(std::move(file)) {}
  int fd() override { return file_.fd(); }
  void after_spawn() override;

 private:
  async::fs::File file_;
  bool closed_ = false;
};

// Opens the path write-only, with O_APPEND, O_CREAT (with the permission) and O_TRUNC as
// chosen ("@fs.open()").
async::Async<std::shared_ptr<RedirectToFile>> redirect_to_file(std::string path,
                                                               bool append = false,
                                                               std::optional<int> create = {},
                                                               bool truncate = false);

}  // namespace tavik::internal::spawn
