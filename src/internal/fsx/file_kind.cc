/*
 * Converts a runtime file kind by its number, relying on equal case order.
 */
#include "internal/fsx/file_kind.h"

namespace tavik::internal::fsx {

FileKind of_fs_file_kind(async::internal::fd_util::FileKind kind) {
  return static_cast<FileKind>(static_cast<int>(kind));
}

}  // namespace tavik::internal::fsx
