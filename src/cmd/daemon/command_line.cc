/*
 * Walks the arguments once from left to right, filling a `Settings` that starts with the defaults.
 * A port goes through a 64-bit parse and is then narrowed.
 */
#include "cmd/daemon/command_line.h"

#include <limits>
#include <optional>

#include "cmd/daemon/fail.h"
#include "core/strconv.h"
#include "internal/path/path.h"

namespace tavik::cmd::daemon {

namespace {

std::int32_t parse_port(const std::string& text) {
  // Base 0: a 0x, 0o or 0b prefix chooses the base.
  const std::int64_t value = core::parse_int64(text, 0);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw core::StrConvError("value out of range");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

Settings parse_command_line(const std::vector<std::string>& args, const std::string& cwd) {
  Settings settings;
  settings.serve_directory = cwd;
  std::optional<std::string> exec_path;
  std::size_t i = 0;
  auto take_exec_path = [&](const std::string& arg) {
    exec_path = internal::path::is_absolute(arg) ? arg : internal::path::join(cwd, arg);
  };
  // An option counts only while a value can follow it. A step of 2 needs two arguments left, so
  // `i` never passes the size and the unsigned subtraction cannot wrap.
  while (args.size() - i >= 2) {
    const std::string& arg = args[i];
    if (arg == "-p" || arg == "--port") {
      settings.port = parse_port(args[i + 1]);
      i += 2;
    } else if (arg == "-s" || arg == "--serve") {
      settings.serve_directory = args[i + 1];
      i += 2;
    } else {
      take_exec_path(arg);
      i += 1;
    }
  }
  if (i < args.size()) take_exec_path(args[i]);
  // Tests for presence, not for text: an empty argument counts as an exec path and joins to the
  // working directory.
  if (!exec_path) DAEMON_FAIL("Expected exec path as the first argument");
  settings.exec_path = *exec_path;
  return settings;
}

}  // namespace tavik::cmd::daemon
