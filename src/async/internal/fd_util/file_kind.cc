/*
 * Sorts st_mode values into file kinds and picks out those that can be polled.
 */
#include "async/internal/fd_util/file_kind.h"

#include <sys/stat.h>

namespace async::internal::fd_util {

FileKind file_kind_from_mode(mode_t mode) {
  // The mask drops the permission bits: octal 100644 becomes 100000, which is S_IFREG, so the
  // result is Regular.
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return FileKind::Pipe;
    case S_IFCHR:
      return FileKind::CharDevice;
    case S_IFDIR:
      return FileKind::Directory;
    case S_IFBLK:
      return FileKind::BlockDevice;
    case S_IFREG:
      return FileKind::Regular;
    case S_IFLNK:
      return FileKind::SymLink;
    case S_IFSOCK:
      return FileKind::Socket;
    default:
      return FileKind::Unknown;
  }
}

bool can_poll(FileKind kind) {
  return kind == FileKind::Socket || kind == FileKind::Pipe || kind == FileKind::CharDevice;
}

}  // namespace async::internal::fd_util
