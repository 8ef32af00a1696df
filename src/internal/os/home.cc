#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/utf8.h"
#include "internal/c/pointer.h"
#include "internal/errno/errno.h"
#include "internal/os/os.h"

namespace tavik::internal::os {

namespace {

// When the platform suggests no size for the user-database buffer; well above what a
// record with a long home directory and shell needs.
constexpr std::size_t kPasswdBufferFallback = 16384;

}  // namespace

namespace detail {

std::size_t passwd_buffer_size(long suggested) {
  return suggested > 0 ? static_cast<std::size_t>(suggested) : kPasswdBufferFallback;
}

std::string home_from_user_database(uid_t uid) {
  const std::size_t size = passwd_buffer_size(::sysconf(_SC_GETPW_R_SIZE_MAX));
  c::Pointer buffer = c::malloc(size);
  if (buffer.is_null()) throw errno_::Errno(ENOMEM);
  struct Release {
    c::Pointer block;
    ~Release() { c::free(block); }
  } release{buffer};

  struct passwd record;
  std::memset(&record, 0, sizeof record);
  struct passwd* result = nullptr;
  const int status =
      ::getpwuid_r(uid, &record, static_cast<char*>(buffer.address()), size, &result);
  if (status != 0) throw errno_::Errno(status);
  // A lookup that finds no user succeeds with no result; the record is not filled then.
  if (result == nullptr || record.pw_dir == nullptr) throw errno_::Errno(ENOENT);
  const std::size_t length = c::strlen(c::Pointer(record.pw_dir));
  return core::utf8::decode_strict(std::string_view(record.pw_dir, length));
}

}  // namespace detail

std::string home() {
  if (std::optional<std::string> value = getenv("HOME")) return *std::move(value);
  return detail::home_from_user_database(::getuid());
}

}  // namespace tavik::internal::os
