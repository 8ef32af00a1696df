/*
 * Checks how mode bits map to file kinds and which kinds can be polled, first on constants and
 * then on real files. The second test refills one Stat through raw() with stat, lstat and fstat
 * and reads its accessors after each call, so each result must come from the latest call alone.
 */
#include "async/internal/fd_util/file_kind.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "async/internal/fd_util/stat.h"

namespace async::internal::fd_util {
namespace {

TEST(FileKind, FromModeBits) {
  struct Case {
    int line;
    mode_t mode;
    FileKind want;
    bool poll;
  };
  // Some rows carry permission bits, which must not affect the kind: S_IFREG | 0644 is still
  // Regular. Mode 0 and the type bits 0160000 match none of the named types and give Unknown,
  // which cannot be polled.
  const Case cases[] = {
      {__LINE__, S_IFIFO | 0600, FileKind::Pipe, true},
      {__LINE__, S_IFCHR, FileKind::CharDevice, true},
      {__LINE__, S_IFDIR | 0755, FileKind::Directory, false},
      {__LINE__, S_IFBLK, FileKind::BlockDevice, false},
      {__LINE__, S_IFREG | 0644, FileKind::Regular, false},
      {__LINE__, S_IFLNK, FileKind::SymLink, false},
      {__LINE__, S_IFSOCK, FileKind::Socket, true},
      {__LINE__, 0, FileKind::Unknown, false},
      {__LINE__, 0160000, FileKind::Unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(file_kind_from_mode(c.mode), c.want);
    EXPECT_EQ(can_poll(c.want), c.poll);
  }
  // The table compares by name and would still pass if the enumerators were renumbered; this line
  // pins the number itself.
  EXPECT_EQ(static_cast<int>(FileKind::CharDevice), 7);
}

TEST(Stat, ZeroFilledThenFilledByTheSystem) {
  Stat empty;
  EXPECT_EQ(empty.kind(), FileKind::Unknown);
  EXPECT_EQ(empty.size(), 0);

  char dir[] = "/tmp/fd_util_test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/f";
  std::string link = std::string(dir) + "/l";
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  ::close(fd);
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);

  Stat s;
  ASSERT_EQ(::stat(file.c_str(), s.raw()), 0);
  EXPECT_EQ(s.kind(), FileKind::Regular);
  EXPECT_EQ(s.size(), 5);
  EXPECT_GT(s.mtime().seconds, 0);
  // lstat describes the link itself; stat would follow it to the file and give Regular.
  ASSERT_EQ(::lstat(link.c_str(), s.raw()), 0);
  EXPECT_EQ(s.kind(), FileKind::SymLink);
  ASSERT_EQ(::stat(dir, s.raw()), 0);
  EXPECT_EQ(s.kind(), FileKind::Directory);
  ASSERT_EQ(::stat("/dev/null", s.raw()), 0);
  EXPECT_EQ(s.kind(), FileKind::CharDevice);
  ASSERT_EQ(::fstat(sockets[0], s.raw()), 0);
  EXPECT_EQ(s.kind(), FileKind::Socket);

  ::close(sockets[0]);
  ::close(sockets[1]);
  ::unlink(link.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace async::internal::fd_util
