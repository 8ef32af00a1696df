// `Stat`: the zero-filled buffer that a stat, lstat or fstat call fills, with its accessors.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "async/internal/fd_util/file_kind.h"

namespace async::internal::fd_util {

// A time stamp as the system gives it.
struct TimeSpec {
  std::int64_t seconds;
  std::int32_t nanoseconds;
};

class Stat {
 public:
  Stat();

  // The buffer handed to stat(2), lstat(2) or fstat(2).
  struct stat* raw() {
    return &buffer_;
  }
  const struct stat& raw() const { return buffer_; }

  FileKind kind() const { return file_kind_from_mode(buffer_.st_mode); }
  std::int64_t size() const { return buffer_.st_size; }
  TimeSpec atime() const;
  TimeSpec mtime() const;
  TimeSpec ctime() const;

 private:
  struct stat buffer_;
};

}  // namespace async::internal::fd_util
