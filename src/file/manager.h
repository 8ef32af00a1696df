// The read record that `list_files` and `read_file` share: the working directory they resolve
// relative paths against, and the files `read_file` has read.
//
// One record per server, made by `manager` and shared by the two tools, so both always see
// the same working directory. The map of files read grows for the life of the server; it
// remembers, for each resolved path, the file's last access time (whole seconds) after the
// latest successful read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavik::file {

struct Manager {
  std::string working_directory;
  std::unordered_map<std::string, std::int64_t> files_read;

  // The absolute, normalised path a tool's path argument names: an argument beginning with "/"
  // as it is, any other (the empty one included) joined to the working directory. Raises
  // what reading the process's working directory raises, when the result is still relative.
  std::string resolve(std::string_view path) const;
};

// A new record for the working directory, with no file read.
std::shared_ptr<Manager> manager(std::string working_directory);

}  // namespace tavik::file
