// Whether a process has ended, for tests that check that a child (or a child's child, which is
// not ours to wait for) is gone.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// Waits until the process has ended (as `has_ended` tells), looking every 10 ms; false when it
// still runs after `limit_ms`. The limit only bounds a failing test: an ended process answers at
// the next look.
inline bool ends_within(int pid, int limit_ms = 30'000) {
  for (int waited = 0; !has_ended(pid); waited += 10) {
    if (waited >= limit_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tavik_testing
