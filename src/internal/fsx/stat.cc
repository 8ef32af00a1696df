/*
 * Reads a file's status synchronously, turning a failed call into an exception.
 */
#include "internal/fsx/stat.h"

#include <cerrno>
#include <string>

#include "internal/errno/errno.h"

namespace tavik::internal::fsx {

Stat stat(std::string_view path) {
  // A view need not end in NUL, which stat(2) requires.
  const std::string name(path);
  struct ::stat record {};
  errno = 0;
  if (::stat(name.c_str(), &record) != 0) throw errno_::Errno(errno);
  return Stat(record);
}

}  // namespace tavik::internal::fsx
