// Whether a process has ended, for tests that check that a child (or a child's child, which is
// not ours to wait for) is gone.
#pragma once

#include <fstream>
#include <string>

namespace tavik_testing {

// Whether the process is gone, or is a zombie that nobody has reaped yet (its parent may be an
// init that does not reap). The state is the field after the command name, whose closing
// parenthesis is the last one in the line.
inline bool has_ended(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string line;
  std::getline(in, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

}  // namespace tavik_testing
