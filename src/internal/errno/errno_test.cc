/*
 * Checks that an `Errno` returns its number unchanged, that its text and JSON agree, and that it
 * can be caught as a `core::Error`. The literal messages are the platform's English ones, so a
 * translated message locale would break them.
 */
#include "internal/errno/errno.h"

#include <cstring>

#include <gtest/gtest.h>

namespace tavik::internal::errno_ {
namespace {

TEST(Errno, TextIsThePlatformMessage) {
  Errno error(ENOENT);
  EXPECT_EQ(error.number(), 2);
  EXPECT_EQ(error.to_string(), std::strerror(ENOENT));
  EXPECT_EQ(error.to_string(), "No such file or directory");
  EXPECT_STREQ(error.what(), "No such file or directory");
}

TEST(Errno, JsonIsTheTextAsAString) {
  struct Case {
    int line;
    int number;
  };
  // The last three numbers name no failure; they must still produce some text, such as glibc's
  // "Unknown error -7".
  const Case cases[] = {{__LINE__, ENOENT}, {__LINE__, EEXIST}, {__LINE__, ERANGE},
                        {__LINE__, 0},      {__LINE__, -7},     {__LINE__, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Errno error(c.number);
    EXPECT_EQ(error.to_json(), nlohmann::ordered_json(error.to_string()));
    EXPECT_FALSE(error.to_string().empty());
  }
}

TEST(Errno, QualifiedName) {
  EXPECT_EQ(Errno(1).qualified_name(), "tarrowlang/tavik/internal/errno.Errno.Errno");
}

TEST(Errno, ConstantsAreThePlatformValues) {
  EXPECT_EQ(eexist, EEXIST);
  EXPECT_EQ(enametoolong, ENAMETOOLONG);
}

// Catching by reference keeps the thrown object whole, so the virtual `to_string` of `Errno`
// answers.
TEST(Errno, IsACoreError) {
  try {
    throw Errno(EACCES);
  } catch (const core::Error& e) {
    EXPECT_EQ(e.to_string(), "Permission denied");
  }
}

}  // namespace
}  // namespace tavik::internal::errno_
