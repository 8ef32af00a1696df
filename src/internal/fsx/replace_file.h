// Replacing a file's contents whole, so that the file is never found cut.
//
// The one way the program writes a user's file (the conversation, the todo list, edited
// sources): the new contents go into a temporary file beside the target, are synchronised to
// the device, and the temporary is renamed over the target, whose directory is then
// synchronised too. A reader, a crash or a failure mid-write therefore finds either the old
// contents or the new ones, never a mix. A symbolic link is followed to the file it names
// (the link stays a link); the replaced file keeps its permission bits and, where they can be
// given, its owner and group; a new file gets 0644 less the umask.
//
// Where the directory cannot take a new file (no write permission on it, a read-only mount
// point for the file alone), or the file's owner cannot be kept, `in_place` decides:
// `KeepingOldContents` reads the old contents into memory, then writes the new ones in place
// with a truncating write, and writes the old ones back when that write fails; `Never` raises
// why the replacement could not be made, with the target untouched.
//
// A target that exists and is neither a regular file nor a directory (a FIFO, a socket, a
// device) is refused with `NotRegularFile` (regular_file.h) before anything is opened; the
// write in place opens without blocking and refuses such a file the same way, so that a FIFO
// put in the file's place meanwhile cannot hold the write until someone reads it.
//
// Failures raise `OSError`, and the old file is left whole: "@fs.open()" with the target's
// quoted path when neither the temporary nor the file can be opened (a missing directory, a
// directory in the file's place) and, with `Never`, when the temporary cannot be created,
// "@fs.File::read()" with the path when the old contents cannot be read for a write in place,
// "@fs.File::write()" when writing fails (ENOSPC, say), "@fs.File::fsync()" and
// "@fs.rename()" with the target's path for the last steps (with `Never` also when the owner
// cannot be kept, as "@fs.File::chown()"). The temporary is removed on every failure. The
// parent directory is never created here.
#pragma once

#include <string>

#include "async/async.h"
#include "internal/fsx/in_place.h"

namespace tavik::internal::fsx {

async::Async<void> replace_file(std::string path, std::string bytes,
                                InPlace in_place = InPlace::KeepingOldContents);

}  // namespace tavik::internal::fsx
