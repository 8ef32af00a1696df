/*
 * Creates uniquely named directories synchronously and removes them asynchronously, the removal
 * swallowing its own errors.
 */
#include "internal/fsx/temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <vector>

#include "async/fs/directory.h"
#include "core/utf8.h"
#include "internal/errno/errno.h"
#include "internal/os/os.h"
#include "internal/path/path.h"

namespace tavik::internal::fsx {

std::string mkdtemp(std::string_view template_bytes) {
  // The platform call overwrites the template's "X" characters in place, so it needs a writable,
  // NUL-terminated copy.
  std::vector<char> name(template_bytes.begin(), template_bytes.end());
  name.push_back('\0');
  errno = 0;
  if (::mkdtemp(name.data()) == nullptr) throw errno_::Errno(errno);
  // One less than the size leaves out the NUL pushed above.
  return std::string(name.data(), name.size() - 1);
}

std::string make_temporary_directory(std::string_view template_text) {
  const std::string base = os::tmpdir();
  const std::string created = mkdtemp(path::join(base, template_text));
  return core::utf8::decode_strict(created);
}

// `dir` is taken by value so that the coroutine owns the name while it is suspended.
Async<void> remove_temporary_directory(std::string dir) {
  try {
    co_await async::fs::rmdir(dir, /*recursive=*/true);
  } catch (...) {
    // A directory that cannot be removed must not hide the body's outcome.
  }
}

}  // namespace tavik::internal::fsx
