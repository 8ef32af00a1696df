// A file's status read on the calling thread, for the few callers that need only its modification
// time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

namespace tavik::internal::fsx {

class Stat {
 public:
  explicit Stat(const struct ::stat& record) : record_(record) {}
  // Modification time, whole seconds since the Unix epoch.
  std::int64_t mtime() const { return record_.st_mtim.tv_sec; }

 private:
  struct ::stat record_;
};

// stat(2), links followed, on the calling thread. Raises `errno_::Errno`.
Stat stat(std::string_view path);

}  // namespace tavik::internal::fsx
