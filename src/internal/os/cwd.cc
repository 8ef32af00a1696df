#include <unistd.h>

#include "core/error.h"
#include "core/utf8.h"
#include "internal/os/os.h"

namespace tavik::internal::os {

namespace {

// One page: a longer working directory is reported as unreadable, like any getcwd failure.
constexpr std::size_t kCwdBufferSize = 4096;

}  // namespace

std::string cwd() {
  char buffer[kCwdBufferSize];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    throw core::Failure("failed to get current working directory");
  }
  // The working directory must always be usable as text, so it is not checked strictly; bytes
  // that are not UTF-8 are replaced rather than passed on into JSON and paths unchecked.
  return core::utf8::decode_lenient(std::string_view(buffer, buflen({buffer, sizeof buffer})));
}

std::size_t buflen(std::string_view buffer) {
  const std::size_t nul = buffer.find('\0');
  return nul == std::string_view::npos ? buffer.size() : nul;
}

}  // namespace tavik::internal::os
