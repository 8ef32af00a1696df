// The daemon's command line: [-p|--port PORT] [-s|--serve DIR] EXEC_PATH, in any order.
//
// Options are whole arguments, matched case-sensitively, and each takes the argument after
// it; an option with nothing after it, or anything else, is the exec path (the path of the
// `server` executable), which a later one replaces, as a later option replaces an earlier
// one. A relative exec path is joined to the working directory; the serve directory is kept
// as written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::cmd::daemon {

struct Settings {
  static constexpr std::int32_t kDefaultPort = 8090;

  std::int32_t port = kDefaultPort;
  // The directory of the page and its files.
  std::string serve_directory;
  std::string exec_path;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// `args` without the program name; `cwd` is the working directory, the default serve
// directory and the base of a relative exec path. Raises core::StrConvError for a port that is
// no number ("invalid syntax") or lies outside the signed 32-bit range ("value out of
// range"), and the failure "Expected exec path as the first argument" when none is given.
Settings parse_command_line(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tavik::cmd::daemon
