// What a task's server prints on its standard output, as the daemon sees it: each line is
// passed on to the daemon's own output as it comes, and the last few are kept, so that a server
// that ends before it listens can be answered with what it said.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "cmd/daemon/print.h"

namespace tavik::cmd::daemon {

class ServerOutput {
 public:
  // How many of the last lines are kept, and how long each kept one may be; a line without
  // end is passed on in pieces of the longest length too.
  static constexpr std::size_t kKeptLines = 20;
  static constexpr std::size_t kLineBytes = 4096;

  explicit ServerOutput(Print print) : print_(std::move(print)) {}

  // The next bytes of the stream; none: the stream has ended (a last line without its line
  // feed is passed on then).
  void take(std::string_view bytes);

  bool ended() const { return ended_; }
  // The kept lines, each ended by a line feed, as UTF-8 (malformed bytes become U+FFFD).
  std::string last_lines() const;

 private:
  void line(std::string text);

  Print print_;
  std::string partial_;
  std::deque<std::string> kept_;
  bool ended_ = false;
};

}  // namespace tavik::cmd::daemon
