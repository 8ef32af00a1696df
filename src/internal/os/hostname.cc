/*
 * Reads the host name into a string that doubles until the platform's call accepts it, then cuts
 * it at the first NUL and checks it as UTF-8. The call is passed in as a function, so the retry
 * loop can run with a substitute.
 */
#include <unistd.h>

#include <cerrno>

#include "core/utf8.h"
#include "internal/errno/errno.h"
#include "internal/os/os.h"

namespace tavik::internal::os {

namespace {

// POSIX's smallest allowed host-name limit, for a platform whose sysconf gives none.
constexpr std::size_t kHostNameMaxFallback = 255;

}  // namespace

namespace detail {

std::string gethostname_with(std::size_t initial_size, const HostnameCall& call) {
  // A size of 0 becomes 1, since doubling 0 would not grow the buffer.
  std::string buffer(initial_size == 0 ? 1 : initial_size, '\0');
  for (;;) {
    const int status = call(buffer.data(), buffer.size());
    if (status == 0) break;
    if (status != errno_::enametoolong) throw errno_::Errno(status);
    buffer.assign(buffer.size() * 2, '\0');
  }
  // A name that fills the buffer without a NUL is kept whole.
  buffer.resize(buflen(buffer));
  return core::utf8::decode_strict(buffer);
}

}  // namespace detail

std::string gethostname() {
  const long suggested = ::sysconf(_SC_HOST_NAME_MAX);
  const std::size_t size =
      suggested > 0 ? static_cast<std::size_t>(suggested) : kHostNameMaxFallback;
  return detail::gethostname_with(size, [](char* buffer, std::size_t length) {
    errno = 0;
    return ::gethostname(buffer, length) == 0 ? 0 : errno;
  });
}

}  // namespace tavik::internal::os
