// The kind of a file as the program's own code sees it: the runtime's eight cases, in its
// order.
#pragma once

#include "async/file_kind.h"

namespace tavik::internal::fsx {

using FileKind = async::FileKind;

// By case order: negative, 0 or positive.
inline int compare(FileKind a, FileKind b) {
  return static_cast<int>(a) - static_cast<int>(b);
}

inline bool equal(FileKind a, FileKind b) {
  return a == b;
}

}  // namespace tavik::internal::fsx
