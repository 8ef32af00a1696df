// `FileKind`: what a descriptor or path refers to, from the file-type bits of st_mode.
//
// The kind decides how a descriptor is read and written: sockets, pipes and character devices
// wait for readiness on the event loop (`can_poll`); every other kind goes through worker jobs.
#pragma once

#include <sys/types.h>

namespace async::internal::fd_util {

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

// The kind for st_mode's type bits; Unknown for any type outside the seven.
FileKind file_kind_from_mode(mode_t mode);

// True for Socket, Pipe and CharDevice: the kinds whose readiness the event loop can report.
bool can_poll(FileKind kind);

}  // namespace async::internal::fd_util
