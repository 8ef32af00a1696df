// `FileKind`: what a descriptor or path refers to (regular file, directory, pipe ...), the
// runtime's one list of kinds.
#pragma once

#include "async/internal/fd_util/file_kind.h"

namespace async {
using internal::fd_util::FileKind;
}  // namespace async
