// The server's command line: flag and value pairs after the program name.
//
//   -m, --model NAME        the model to use (default: the catalogue's choice)
//   -p, --port PORT         the port to listen on (default 0: the system chooses)
//   --serve DIRECTORY       the static root (default: the working directory, as it stands)
//   --log-level LEVEL       debug, info, warn or error in any letter case (default info)
//
// A flag takes the argument after it as its value, whatever that looks like; a later flag
// replaces an earlier one's value. The first argument that is no flag, or a flag left without
// value at the end, is an unknown argument: reading stops there, the arguments after it are
// ignored, and the start-up goes on with what was read so far (it prints `unknown_argument_line`).
//
// Refusals raise: a model name or serve path that begins with "-" and a level that is none of
// the four the generic failure ("<position> FAILED: Expected model name after -m", "... Expected
// serve path after --serve", "... Unknown log level: LOUD"), a port the number parser's
// `StrConvError` ("invalid syntax", or "value out of range" beyond a signed 32-bit integer). A
// port is parsed with the language's number syntax (sign, "0x"/"0o"/"0b" prefixes, "_" between
// digits); a negative one is kept, for the listener to refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/pino/level.h"

namespace tavik::cmd::server {

struct Settings {
  std::optional<std::string> model;
  std::int32_t port = 0;
  std::string static_root;
  internal::pino::Level level = internal::pino::Level::Info;
};

struct CommandLine {
  Settings settings;
  // The unknown argument that stopped the reading, if any.
  std::optional<std::string> unknown;
};

// Reads `args` (the arguments after the program name); `working_directory` is the default
// static root.
CommandLine parse_command_line(const std::vector<std::string>& args, std::string working_directory);

// {"error":{"code":-1,"message":"Unknown argument: " + argument}}, compact.
std::string unknown_argument_line(const std::string& argument);

}  // namespace tavik::cmd::server
