/*
 * Runs the parser over two tables, one of argument lists it accepts and one of lists it refuses by
 * throwing, then checks the JSON line for an unknown argument. Each row records its own source
 * line, which the trace prints when an expectation fails, so the failing row can be found.
 */
#include "cmd/server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/errors/error_text.h"

namespace tavik::cmd::server {
namespace {

using internal::pino::Level;

// The defaults are what an empty argument list must give, so a row names just the fields it
// changes. The root has to match the working directory that the table test passes to the parser.
struct Outcome {
  std::optional<std::string> model;
  std::int32_t port = 0;
  std::string root = "/work";
  Level level = Level::Info;
  std::optional<std::string> unknown;
};

TEST(CommandLine, Table) {
  struct Case {
    int line;
    std::vector<std::string> args;
    Outcome want;
  };
  const Case cases[] = {
      {__LINE__, {}, {}},
      {__LINE__, {"--port"}, {.unknown = "--port"}},
      {__LINE__, {"-m", "gpt", "extra", "--port", "9"}, {.model = "gpt", .unknown = "extra"}},
      {__LINE__, {"--model", "a", "-m", "b"}, {.model = "b"}},
      {__LINE__, {"-p", "8080", "--port", "0x10"}, {.port = 16}},
      {__LINE__, {"-p", "1_000"}, {.port = 1000}},
      {__LINE__, {"-p", "0b101"}, {.port = 5}},
      {__LINE__, {"-p", "-1"}, {.port = -1}},
      {__LINE__, {"-p", "+7"}, {.port = 7}},
      {__LINE__, {"-p", "2147483647"}, {.port = 2147483647}},
      {__LINE__, {"--serve", "ui", "--log-level", "DeBuG"}, {.root = "ui", .level = Level::Debug}},
      {__LINE__, {"--log-level", "warn"}, {.level = Level::Warn}},
      {__LINE__, {"--log-level", "ERROR"}, {.level = Level::Error}},
      {__LINE__, {"--log-level", "info", "-m"}, {.unknown = "-m"}},
      {__LINE__, {"-model", "x"}, {.unknown = "-model"}},
      {__LINE__, {"-m", ""}, {.model = ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandLine got = parse_command_line(c.args, "/work");
    EXPECT_EQ(got.settings.model, c.want.model);
    EXPECT_EQ(got.settings.port, c.want.port);
    EXPECT_EQ(got.settings.static_root, c.want.root);
    EXPECT_EQ(got.settings.level, c.want.level);
    EXPECT_EQ(got.unknown, c.want.unknown);
  }
}

TEST(CommandLine, Refusals) {
  struct Case {
    int line;
    std::vector<std::string> args;
    // The text after " FAILED: " for a generic failure, else the whole text.
    std::string error;
  };
  const Case cases[] = {
      {__LINE__, {"-m", "-x"}, "Expected model name after -m"},
      {__LINE__, {"--model", "--port"}, "Expected model name after --model"},
      {__LINE__, {"--serve", "-"}, "Expected serve path after --serve"},
      {__LINE__, {"--log-level", "loud"}, "Unknown log level: loud"},
      {__LINE__, {"--log-level", "Loud"}, "Unknown log level: Loud"},
      {__LINE__, {"-p", "2147483648"}, "value out of range"},
      {__LINE__, {"-p", "-2147483649"}, "value out of range"},
      {__LINE__, {"-p", "99999999999999999999"}, "value out of range"},
      {__LINE__, {"-p", "eighty"}, "invalid syntax"},
      {__LINE__, {"-p", ""}, "invalid syntax"},
      // Refused even after what would be an unknown argument later on.
      {__LINE__, {"-p", "1", "-m", "-m", "stray"}, "Expected model name after -m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string got;
    try {
      parse_command_line(c.args, "/work");
      // No row expects this text, so arguments that are wrongly accepted fail the comparison
      // below.
      got = "ok";
    } catch (...) {
      got = tavik_testing::error_text(std::current_exception());
    }
    // A generic failure arrives as Failure("position FAILED: message"), and the position shifts
    // whenever the parser's source is edited, so it is cut away before comparing. Number errors
    // lack the marker and are compared whole.
    const std::size_t failed = got.find(" FAILED: ");
    if (failed != std::string::npos) {
      EXPECT_EQ(got.substr(0, 9), "Failure(\"");
      // The marker " FAILED: " is 9 characters long, and the final 2 are the closing quote and
      // parenthesis, which leaves a bare message such as "Unknown log level: loud".
      got = got.substr(failed + 9, got.size() - failed - 9 - 2);
    }
    EXPECT_EQ(got, c.error);
  }
}

TEST(CommandLine, UnknownArgumentLine) {
  // The quote inside the argument shows that the text is escaped as JSON and not pasted in as it
  // stands.
  EXPECT_EQ(unknown_argument_line("--por\"t"),
            R"({"error":{"code":-1,"message":"Unknown argument: --por\"t"}})");
}

}  // namespace
}  // namespace tavik::cmd::server
