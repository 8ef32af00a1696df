/*
 * Fills a string of the requested length with a single getentropy call and throws the platform's
 * error number if that fails.
 */
#include <unistd.h>

#include <cerrno>

#include "internal/errno/errno.h"
#include "internal/rand/rand.h"

namespace tavik::internal::rand {

std::string bytes(long n) {
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  errno = 0;
  if (::getentropy(out.data(), out.size()) != 0) throw errno_::Errno(errno);
  return out;
}

}  // namespace tavik::internal::rand
