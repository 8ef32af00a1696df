/*
 * Checks the environment lookups against real process state: the working directory, environment
 * variables, user database and host name. Small guard objects change that state for one test and
 * restore it in their destructors, so the order in which they are declared matters. Branches that
 * are hard to provoke on a real system, such as a host name that is too long, are reached through
 * the functions in `detail`.
 */
#include "internal/os/os.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/utf8.h"
#include "internal/errno/errno.h"

namespace tavik::internal::os {
namespace {

// Sets or unsets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    // Undoing in reverse matters when one name is set more than once. A test that sets HOME three
    // times saves three old values, and the first one saved, the original, must be written back
    // last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned. An unset variable is saved as nullopt, so that it is unset
    // again rather than left empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "os_test.XXXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, hence the mutable string.
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Changes the working directory for one test and goes back.
class ScopedCwd {
 public:
  ScopedCwd() : old_(std::filesystem::current_path()) {}
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(Cwd, IsTheWorkingDirectory) {
  TempDir dir;
  // Declared after `dir` so that it is destroyed first: the process leaves the directory before it
  // is removed.
  ScopedCwd restore;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // getcwd reports a path without symbolic links, while the temporary directory may be reached
  // through one, so the expected value is resolved too.
  const std::string real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(cwd(), real);
}

TEST(Cwd, BytesThatAreNotUtf8AreReplaced) {
  TempDir dir;
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and 'b' is one.
  const std::string name = dir.path() +
                           "/a\xff"
                           "b";
  ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
  ScopedCwd restore;
  ASSERT_EQ(::chdir(name.c_str()), 0);
  const std::string got = cwd();
  EXPECT_TRUE(core::utf8::is_valid(got));
  // The single bad byte becomes one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(got, std::filesystem::canonical(dir.path()).string() +
                     "/a\xEF\xBF\xBD"
                     "b");
}

TEST(Cwd, TooLongIsTheFailure) {
  TempDir dir;
  ScopedCwd restore;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Each step adds 201 bytes with its slash, so at most 21 steps reach 4200, past the 4096-byte
  // buffer. Using relative names keeps the argument of each mkdir and chdir short.
  const std::string component(200, 'd');
  // Step into ever deeper directories until the working directory passes one page.
  while (std::filesystem::current_path().string().size() < 4200) {
    ASSERT_EQ(::mkdir(component.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(component.c_str()), 0);
  }
  try {
    cwd();
    FAIL() << "no failure";
  } catch (const core::Failure& e) {
    EXPECT_EQ(e.message(), "failed to get current working directory");
    EXPECT_EQ(e.to_string(), "Failure(\"failed to get current working directory\")");
  }
}

TEST(Getenv, PresentAbsentAndMalformed) {
  ScopedEnv env;
  env.set("TAVIK_OS_TEST_UNSET", std::nullopt);
  env.set("TAVIK_OS_TEST_EMPTY", "");
  env.set("TAVIK_OS_TEST_VALUE", "h\xC3\xA9 llo");
  env.set("TAVIK_OS_TEST_BOM", "\xEF\xBB\xBFx");
  // C0 AF is an overlong encoding of '/', which strict UTF-8 forbids.
  env.set("TAVIK_OS_TEST_BAD", "a\xC0\xAF");
  EXPECT_EQ(getenv("TAVIK_OS_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(getenv("TAVIK_OS_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(getenv("TAVIK_OS_TEST_VALUE"), std::optional<std::string>("h\xC3\xA9 llo"));
  EXPECT_EQ(getenv("TAVIK_OS_TEST_BOM"), std::optional<std::string>("\xEF\xBB\xBFx"));
  EXPECT_THROW(getenv("TAVIK_OS_TEST_BAD"), core::utf8::Malformed);
}

TEST(Getenv, NameWithNulIsAbsent) {
  ScopedEnv env;
  env.set("TAVIK_OS_TEST_VALUE", "v");
  // The length of 21 covers the 19-byte name, the NUL and the "x". The variable named before the
  // NUL is set, so a lookup cut short there would return "v" and fail the test.
  EXPECT_EQ(getenv(std::string_view("TAVIK_OS_TEST_VALUE\0x", 21)), std::nullopt);
}

TEST(Tmpdir, FirstSetVariableWins) {
  using Opt = std::optional<std::string>;
  struct Case {
    // Filled with __LINE__, so that a failure message points to the row of the table.
    int line;
    Opt tmpdir, tmp, temp, tempdir;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, "/t1", "/t2", "/t3", "/t4", "/t1"},
      {__LINE__, std::nullopt, "/t2", "/t3", "/t4", "/t2"},
      {__LINE__, std::nullopt, std::nullopt, "/t3", "/t4", "/t3"},
      {__LINE__, std::nullopt, std::nullopt, std::nullopt, "/t4", "/t4"},
      {__LINE__, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
      {__LINE__, "", "/t2", std::nullopt, std::nullopt, ""},
      {__LINE__, "/does/not/exist/", std::nullopt, std::nullopt, std::nullopt, "/does/not/exist/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Created inside the loop, so each row's variables are restored before the next row sets its
    // own.
    ScopedEnv env;
    env.set("TMPDIR", c.tmpdir);
    env.set("TMP", c.tmp);
    env.set("TEMP", c.temp);
    env.set("TEMPDIR", c.tempdir);
    EXPECT_EQ(tmpdir(), c.want);
  }
}

TEST(Tmpdir, MalformedStopsTheSearch) {
  ScopedEnv env;
  env.set("TMPDIR", std::nullopt);
  env.set("TMP", "\xff");
  // A usable value stands behind the malformed one, which shows that the search raises instead of
  // moving on.
  env.set("TEMP", "/t3");
  EXPECT_THROW(tmpdir(), core::utf8::Malformed);
}

TEST(Home, HomeVariableIsReturnedUnchanged) {
  ScopedEnv env;
  env.set("HOME", "/no/such/home/");
  EXPECT_EQ(home(), "/no/such/home/");
  env.set("HOME", "");
  EXPECT_EQ(home(), "");
  env.set("HOME", "\xC3");
  EXPECT_THROW(home(), core::utf8::Malformed);
}

TEST(Home, WithoutHomeTheUserDatabaseAnswers) {
  ScopedEnv env;
  env.set("HOME", std::nullopt);
  // getpwuid may return static storage, but home() uses the reentrant call with its own buffer, so
  // `entry` remains valid for the comparison.
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(home(), entry->pw_dir);
}

TEST(Home, UnknownUserIsEnoent) {
  // No user database holds this id.
  try {
    detail::home_from_user_database(static_cast<uid_t>(0x7ffffff0));
    FAIL() << "no error";
  } catch (const errno_::Errno& e) {
    EXPECT_EQ(e.number(), ENOENT);
  }
}

TEST(Home, BufferSizeFallsBackWhenThePlatformSuggestsNone) {
  EXPECT_EQ(detail::passwd_buffer_size(1024), 1024u);
  EXPECT_EQ(detail::passwd_buffer_size(-1), 16384u);
  EXPECT_EQ(detail::passwd_buffer_size(0), 16384u);
}

TEST(Gethostname, IsTheSystemsName) {
  struct utsname names;
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(gethostname(), names.nodename);
}

TEST(Gethostname, BufferDoublesWhileTheNameIsTooLong) {
  const std::string name(40, 'h');
  std::vector<std::size_t> sizes;
  const std::string got = detail::gethostname_with(5, [&](char* buffer, std::size_t size) {
    sizes.push_back(size);
    // Sizes 5, 10 and 20 are refused and 40 is accepted. The name then fills the buffer exactly,
    // with no NUL after it, so the case where the whole buffer is text is covered as well.
    if (size < name.size()) return ENAMETOOLONG;
    name.copy(buffer, name.size());
    return 0;
  });
  EXPECT_EQ(got, name);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 10, 20, 40}));
}

TEST(Gethostname, OtherFailuresAreRaised) {
  try {
    // Any status other than 0 and ENAMETOOLONG ends the loop at once with that number.
    detail::gethostname_with(8, [](char*, std::size_t) { return EPERM; });
    FAIL() << "no error";
  } catch (const errno_::Errno& e) {
    EXPECT_EQ(e.number(), EPERM);
  }
  EXPECT_THROW(detail::gethostname_with(8,
                                        [](char* buffer, std::size_t) {
                                          // The buffer arrives filled with zeros, so this one byte
                                          // is the whole name, and it is not valid UTF-8.
                                          buffer[0] = '\xff';
                                          return 0;
                                        }),
               core::utf8::Malformed);
}

TEST(Buflen, FirstNulOrWholeBuffer) {
  // The length is given because a view built from the bare literal would stop at the NUL.
  EXPECT_EQ(buflen(std::string_view("ab\0cd", 5)), 2u);
  EXPECT_EQ(buflen("abcd"), 4u);
  EXPECT_EQ(buflen(std::string_view("\0", 1)), 0u);
  EXPECT_EQ(buflen(""), 0u);
}

TEST(Args, AreTheProcesssArguments) {
  const std::vector<std::string>& values = args();
  ASSERT_FALSE(values.empty());
  // This holds only when the test binary's file name contains this text.
  EXPECT_NE(values[0].find("tavik_internal_os_test"), std::string::npos);
}

}  // namespace
}  // namespace tavik::internal::os
