/*
 * Checks the error's text and JSON forms, its predicates, and the functions that read the current
 * errno. The table rows carry their own source line, so a failure points to the row and not just
 * to the loop. Tests that depend on errno assign it themselves, since earlier library calls may
 * have left a value there.
 */
#include "async/os_error/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace async::os_error {
namespace {

TEST(OSError, TextForm) {
  struct Case {
    int line;
    int errnum;
    std::string context;
    std::string want;
  };
  // The messages are the C library's English wording. Quotes and a tab in the context must come
  // out escaped, because the whole text is quoted after joining.
  const Case cases[] = {
      {__LINE__, ENOENT, "@fs.open(): \"/no/such\"",
       R"(OSError("@fs.open(): \"/no/such\": No such file or directory"))"},
      {__LINE__, EAGAIN, "poll_register",
       R"(OSError("poll_register: Resource temporarily unavailable"))"},
      {__LINE__, EPIPE, "tab\there", R"(OSError("tab\there: Broken pipe"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    OSError e(c.errnum, c.context);
    EXPECT_EQ(e.to_string(), c.want);
    EXPECT_EQ(e.output(), c.want);
    // `what()` is inherited, yet must give the same text as the overridden `to_string`.
    EXPECT_STREQ(e.what(), c.want.c_str());
  }
}

TEST(OSError, JsonIsQualifiedName) {
  OSError e(ENOENT, "x");
  EXPECT_EQ(e.qualified_name(), "tarrowlang/async/os_error.OSError.OSError");
  EXPECT_EQ(e.to_json(), "tarrowlang/async/os_error.OSError.OSError");
}

TEST(OSError, ErrnoTests) {
  EXPECT_TRUE(OSError(ENOENT, "").is_ENOENT());
  EXPECT_FALSE(OSError(EINTR, "").is_ENOENT());
  EXPECT_TRUE(OSError(EINTR, "").is_EINTR());
  EXPECT_EQ(OSError(EACCES, "c").errnum(), EACCES);
  EXPECT_EQ(OSError(EACCES, "c").context(), "c");
}

TEST(CheckErrno, ZeroReturnsAndNonZeroRaises) {
  errno = 0;
  EXPECT_NO_THROW(check_errno("ctx"));
  errno = EBADF;
  try {
    check_errno("ctx");
    // Reached only when nothing was thrown; without it, a silent return would pass the test.
    FAIL() << "no error raised";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), EBADF);
    EXPECT_EQ(e.context(), "ctx");
  }
}

TEST(IsNonblockingIoError, AgainAndInProgressOnly) {
  struct Case {
    int line;
    int errnum;
    bool want;
  };
  const Case cases[] = {
      {__LINE__, EAGAIN, true},
      {__LINE__, EINPROGRESS, true},
      {__LINE__, EINTR, false},
      {__LINE__, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Assigned after the trace is set up, so that nothing in between can change it.
    errno = c.errnum;
    EXPECT_EQ(is_nonblocking_io_error(), c.want);
  }
}

}  // namespace
}  // namespace async::os_error
