/*
 * Walks the arguments in steps of two, writing each value into settings that start at their
 * defaults, so a repeated flag overwrites the earlier value. A refused value throws out of the
 * walk and the partial result is lost. An argument that is not understood ends the loop normally
 * and is returned beside the settings read before it, ready to be turned into the JSON error line.
 */
#include "cmd/server/command_line.h"

#include <limits>
#include <string_view>
#include <utility>

#include "cmd/server/http_error.h"
#include "core/error.h"
#include "core/json/write.h"
#include "core/strconv.h"

namespace tavik::cmd::server {

namespace pino = internal::pino;

namespace {

// The generic failure of a refused value, located at the check that refused it.
[[noreturn]] void refuse(std::string_view message, int line) {
  throw core::Failure("cmd/server/command_line.cc:" + std::to_string(line) +
                      " FAILED: " + std::string(message));
}

bool begins_with_dash(std::string_view value) {
  return !value.empty() && value.front() == '-';
}

std::int32_t parse_port(std::string_view value) {
  // Base 0 lets the prefix pick the base, so "0x10" gives 16. The range is checked in 64 bits,
  // before the cast, which would otherwise turn 2147483648 into a negative port.
  const std::int64_t port = core::parse_int64(value, 0);
  if (port < std::numeric_limits<std::int32_t>::min() ||
      port > std::numeric_limits<std::int32_t>::max()) {
    throw core::StrConvError("value out of range");
  }
  return static_cast<std::int32_t>(port);
}

std::optional<pino::Level> parse_level(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "debug") return pino::Level::Debug;
  if (lower == "info") return pino::Level::Info;
  if (lower == "warn") return pino::Level::Warn;
  if (lower == "error") return pino::Level::Error;
  return std::nullopt;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args,
                               std::string working_directory) {
  CommandLine out;
  out.settings.static_root = std::move(working_directory);
  Settings& s = out.settings;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& flag = args[i];
    // Tested before the flag is recognised, so a known flag left last is reported too:
    // "--log-level info -m" keeps Info and returns "-m" as unknown.
    if (i + 1 >= args.size()) {
      out.unknown = flag;
      break;
    }
    const std::string& value = args[i + 1];
    if (flag == "-m" || flag == "--model") {
      // An empty value passes this check, so the model becomes an empty string, distinct from no
      // model given.
      if (begins_with_dash(value)) refuse("Expected model name after " + flag, __LINE__);
      s.model = value;
    } else if (flag == "-p" || flag == "--port") {
      s.port = parse_port(value);
    } else if (flag == "--serve") {
      if (begins_with_dash(value)) refuse("Expected serve path after " + flag, __LINE__);
      s.static_root = value;
    } else if (flag == "--log-level") {
      std::optional<pino::Level> level = parse_level(value);
      if (!level) refuse("Unknown log level: " + value, __LINE__);
      s.level = *level;
    } else {
      out.unknown = flag;
      break;
    }
    i += 2;
  }
  return out;
}

std::string unknown_argument_line(const std::string& argument) {
  return core::json::write(error_body("Unknown argument: " + argument));
}

}  // namespace tavik::cmd::server
