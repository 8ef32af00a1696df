// What a whole-file write does where the file cannot be replaced through a temporary beside it
// (see replace_file.h).
#pragma once

namespace tavik::internal::fsx {

enum class InPlace {
  // Writes the file in place, having read its old contents first; when the new write fails,
  // the old contents are written back and the failure is raised. For the user's files, which
  // must be writable wherever the user can write them.
  KeepingOldContents,
  // Raises why the file could not be replaced, and the file is not opened for writing: for the
  // program's own state (the conversation, the todo list), which is never written in place.
  Never,
};

}  // namespace tavik::internal::fsx
