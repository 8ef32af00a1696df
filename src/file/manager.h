// The read record that `list_files` and `read_file` share: the working directory they resolve
// relative paths against.
//
// One record per server, made by `manager` and shared by the two tools, so both always see
// the same working directory. It keeps no map of the files read: nothing would ever read it,
// and noting a file's access time would cost a status read on the loop thread per read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavik::file {

struct Manager {
  std::string working_directory;

  // The absolute, normalised path a tool's path argument names: an argument beginning with "/"
  // as it is, any other (the empty one included) joined to the working directory. Raises
  // what reading the process's working directory raises, when the result is still relative.
  std::string resolve(std::string_view path) const;
};

// A new record for the working directory.
std::shared_ptr<Manager> manager(std::string working_directory);

}  // namespace tavik::file
