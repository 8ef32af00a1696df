// Where a managed child's standard output or standard error goes.
//
// Five choices, in this order: `Inherit` (the default: the child shares the manager's
// stream), `Buffer` (a pipe whose data the manager collects into a shared `spawn::Buffer`,
// one text per chunk read, up to the buffer's limit), `File` (an existing file, opened write-only
// without creating, truncating or appending, so the child writes from its start), `Discard` (a
// pipe whose data the manager reads and drops, so the child never blocks on it), and `Callback`
// (a pipe whose data the manager hands to a function as it comes: each chunk read, as bytes,
// and an empty one when the stream has ended).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/process/redirect_to_file.h"
#include "internal/spawn/output_cap.h"

namespace tavik::internal::spawn {

// Output collected from a child: one text per chunk read, in order, up to `limit` bytes of
// text; what comes after is counted in `dropped` and not kept.
class Buffer {
 public:
  explicit Buffer(std::size_t limit = kOutputLimit) : cap_(limit) {}

  // Appends the text, or the part of it that fits.
  void write(std::string text);
  const std::vector<std::string>& chunks() const { return chunks_; }
  // The chunks joined.
  std::string text() const;
  // Bytes of text that came after the limit.
  std::int64_t dropped() const { return cap_.dropped(); }

 private:
  std::vector<std::string> chunks_;
  OutputCap cap_;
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
  struct Callback {
    std::function<void(std::string_view bytes)> take;
  };
  using Variant = std::variant<Inherit, Buffer, File, Discard, Callback>;

  Redirect() = default;
  Redirect(Inherit v) : variant_(v) {}              // NOLINT(google-explicit-constructor)
  Redirect(Buffer v) : variant_(std::move(v)) {}    // NOLINT(google-explicit-constructor)
  Redirect(File v) : variant_(std::move(v)) {}      // NOLINT(google-explicit-constructor)
  Redirect(Discard v) : variant_(v) {}              // NOLINT(google-explicit-constructor)
  Redirect(Callback v) : variant_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return variant_; }

 private:
  Variant variant_;
};

using async::process::redirect_to_file;
using async::process::RedirectToFile;

}  // namespace tavik::internal::spawn
