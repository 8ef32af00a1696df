// The program's view of its operating-system environment: working directory, home directory,
// temporary directory, host name, environment variables and command-line arguments.
//
// Every call goes straight to the platform on the calling thread (the loop thread); each is
// one short system call, so none is worth a worker job. Nothing is cached: the environment is
// read with getenv at every lookup (the program never changes its own environment). Text the
// platform hands back is checked as strict UTF-8 and raises core::utf8::Malformed otherwise;
// the working directory alone is taken as it comes (see cwd()).
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::internal::os {

// The absolute working directory. Raises core::Failure "failed to get current working
// directory" when the platform cannot give it (also for one longer than 4095 bytes). Never
// raises Malformed: bytes that are not UTF-8 become U+FFFD.
std::string cwd();

// The value of environment variable `name`; absent when unset, empty when set to "".
// Raises Malformed when the value is not UTF-8.
std::optional<std::string> getenv(std::string_view name);

// The directory for temporary files: the first of TMPDIR, TMP, TEMP and TEMPDIR that is set
// (even when empty, never checked to exist), else "/tmp". Raises Malformed for the first
// consulted variable that is not UTF-8; later ones are not read.
std::string tmpdir();

// HOME when it is set (even empty, unchanged); else the home directory of the real user from
// the user database. Raises errno_::Errno from the lookup (ENOENT when the user has no entry),
// Malformed when the directory is not UTF-8.
std::string home();

// The host name. Raises errno_::Errno, Malformed when the name is not UTF-8.
std::string gethostname();

// The process's command-line arguments as the platform handed them over (bytes unchanged).
const std::vector<std::string>& args();

// The length of the text in a NUL-padded buffer: the index of its first 0 byte, or the whole
// buffer when there is none.
std::size_t buflen(std::string_view buffer);

namespace detail {

// Fills `buffer` with the host name; 0 or the errno value.
using HostnameCall = std::function<int(char* buffer, std::size_t size)>;

// gethostname() with the first buffer of `initial_size` bytes, doubled while `call` reports
// ENAMETOOLONG.
std::string gethostname_with(std::size_t initial_size, const HostnameCall& call);

// The buffer size for getpwuid_r from the platform's suggestion, which is -1 when it has
// none.
std::size_t passwd_buffer_size(long suggested);

// The home directory of user `uid` from the user database.
std::string home_from_user_database(uid_t uid);

}  // namespace detail

}  // namespace tavik::internal::os
