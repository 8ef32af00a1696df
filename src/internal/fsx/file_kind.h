// The kind of a file as the program's own code sees it: the eight cases of the runtime's
// `FileKind`, in the same order, so that conversion is case for case.
#pragma once

#include "async/internal/fd_util/file_kind.h"

namespace tavik::internal::fsx {

enum class FileKind {
  Unknown = 0,
  Regular = 1,
  Directory = 2,
  SymLink = 3,
  Socket = 4,
  Pipe = 5,
  BlockDevice = 6,
  CharDevice = 7,
};

// The same case of the runtime's kind.
FileKind of_fs_file_kind(async::internal::fd_util::FileKind kind);

// By case order: negative, 0 or positive.
inline int compare(FileKind a, FileKind b) {
  return static_cast<int>(a) - static_cast<int>(b);
}

inline bool equal(FileKind a, FileKind b) {
  return a == b;
}

}  // namespace tavik::internal::fsx
