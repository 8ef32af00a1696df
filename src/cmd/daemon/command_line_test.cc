/*
 * Runs the parser over tables of argument lists, with a fixed working directory so that joined
 * paths are predictable. One test compares whole `Settings` values, so each case also checks the
 * fields it leaves at their defaults. The other expects an exception, of one type for a bad port
 * and another for a missing exec path.
 */
#include "cmd/daemon/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/strconv.h"

namespace tavik::cmd::daemon {
namespace {

const std::string kCwd = "/work/here";

TEST(CommandLine, OptionsAndTheExecPath) {
  struct Case {
    int line;
    std::vector<std::string> args;
    Settings want;
  };
  // 0x1F90 is 4096 + 3840 + 144 = 8080. In the `-P` case the unknown argument is first taken as
  // the exec path, then 9000, being last, replaces it, and the port stays 8090.
  const Case cases[] = {
      {__LINE__, {"/opt/server"}, {8090, kCwd, "/opt/server"}},
      {__LINE__, {"-p", "9000", "bin/server"}, {9000, kCwd, "/work/here/bin/server"}},
      {__LINE__, {"--port", "0x1F90", "--serve", "ui", "/s"}, {8080, "ui", "/s"}},
      {__LINE__, {"-p", "0o17", "-s", "/srv/ui", "/s"}, {15, "/srv/ui", "/s"}},
      {__LINE__, {"-p", "1_000", "/s"}, {1000, kCwd, "/s"}},
      {__LINE__, {"-p", "-5", "/s"}, {-5, kCwd, "/s"}},
      // A last option is the exec path, joined to the working directory.
      {__LINE__, {"/opt/server", "-p"}, {8090, kCwd, "/work/here/-p"}},
      {__LINE__, {"/opt/server", "--serve"}, {8090, kCwd, "/work/here/--serve"}},
      // The later exec path wins, as do later options.
      {__LINE__, {"a", "b"}, {8090, kCwd, "/work/here/b"}},
      {__LINE__, {"-p", "1", "-p", "2", "-s", "x", "-s", "y", "/s"}, {2, "y", "/s"}},
      // Options are whole arguments.
      {__LINE__, {"--port=9000", "/opt/server"}, {8090, kCwd, "/opt/server"}},
      {__LINE__, {"-P", "9000"}, {8090, kCwd, "/work/here/9000"}},
      {__LINE__, {""}, {8090, kCwd, "/work/here"}},
      {__LINE__, {"../bin/./server"}, {8090, kCwd, "/work/bin/server"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_command_line(c.args, kCwd), c.want);
  }
}

TEST(CommandLine, FailuresOfThePortAndTheMissingExecPath) {
  struct Case {
    int line;
    std::vector<std::string> args;
    std::string text;
  };
  // 3000000000 and -2147483649 fit in 64 bits and are refused by the parser's own 32-bit check;
  // the twenty-digit number already fails in the 64-bit parse.
  const Case cases[] = {
      {__LINE__, {"-p", "90a0", "/s"}, "invalid syntax"},
      {__LINE__, {"-p", "", "/s"}, "invalid syntax"},
      {__LINE__, {"-p", "3000000000", "/s"}, "value out of range"},
      {__LINE__, {"-p", "-2147483649", "/s"}, "value out of range"},
      {__LINE__, {"-p", "99999999999999999999", "/s"}, "value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      parse_command_line(c.args, kCwd);
      // A parse that returns normally skips the handler, so without this line it would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const core::StrConvError& e) {
      EXPECT_EQ(e.to_string(), c.text);
    }
  }
  // Here options and values pair up completely, or there are no arguments, so nothing is left over
  // for the exec path.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-p", "9000"},
        std::vector<std::string>{"-s", "ui", "-p", "1"}}) {
    try {
      parse_command_line(args, kCwd);
      ADD_FAILURE() << "no error";
    } catch (const core::Failure& e) {
      EXPECT_TRUE(e.message().ends_with(" FAILED: Expected exec path as the first argument"))
          << e.message();
      EXPECT_TRUE(e.message().starts_with("cmd/daemon/command_line.cc:")) << e.message();
    }
  }
}

}  // namespace
}  // namespace tavik::cmd::daemon
