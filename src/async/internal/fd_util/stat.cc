/*
 * Zero-fills the stat buffer at construction, so the accessors have defined values before a system
 * call fills it, and splits time stamps into seconds and nanoseconds, which stay below
 * 1,000,000,000 and so fit 32 bits.
 */
#include "async/internal/fd_util/stat.h"

#include <cstring>

namespace async::internal::fd_util {

Stat::Stat() {
  std::memset(&buffer_, 0, sizeof buffer_);
}

TimeSpec Stat::atime() const {
  return {buffer_.st_atim.tv_sec, static_cast<std::int32_t>(buffer_.st_atim.tv_nsec)};
}

TimeSpec Stat::mtime() const {
  return {buffer_.st_mtim.tv_sec, static_cast<std::int32_t>(buffer_.st_mtim.tv_nsec)};
}

TimeSpec Stat::ctime() const {
  return {buffer_.st_ctim.tv_sec, static_cast<std::int32_t>(buffer_.st_ctim.tv_nsec)};
}

}  // namespace async::internal::fd_util
