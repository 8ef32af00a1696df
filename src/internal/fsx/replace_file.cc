#include "internal/fsx/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "async/os_error/os_error.h"
#include "async/worker_job.h"
#include "core/error.h"
#include "internal/fsx/regular_file.h"
#include "internal/path/path.h"

namespace tavik::internal::fsx {

namespace {

constexpr char kOpenContext[] = "@fs.open()";
constexpr char kWriteContext[] = "@fs.File::write()";
constexpr char kFsyncContext[] = "@fs.File::fsync()";
constexpr char kRenameContext[] = "@fs.rename()";
constexpr char kReadContext[] = "@fs.File::read()";
constexpr char kChownContext[] = "@fs.File::chown()";

// The permission of a file that did not exist, before the umask.
constexpr mode_t kNewFilePermission = 0644;
// The permission of a temporary that replaces a file, until it is given that file's own:
// nobody reads the new contents who could not read the old ones.
constexpr mode_t kReplacingPermission = 0600;
// As the system itself gives up on a chain of links.
constexpr int kMaxLinks = 40;
// A temporary is named after the file, cut to this many bytes so that the name stays legal.
constexpr std::size_t kMaxNameInTemporary = 200;
// Names taken by others (a crashed run's leftovers) are stepped over this many times.
constexpr int kTemporaryAttempts = 16;

std::string with_path(const char* context, const std::string& path) {
  return std::string(context) + ": " + core::quoted(path);
}

// Writes all of the bytes; false with errno set when a write fails.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `name` in the directory of `path`.
std::string beside(const std::string& path, std::string_view name) {
  return std::string(path::dirname(path)) + "/" + std::string(name);
}

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static std::atomic<unsigned long long> calls{0};
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Without entropy a name from the pid, the clock and a count still serves: O_EXCL settles
    // clashes.
    const unsigned long long seed = (static_cast<unsigned long long>(::getpid()) << 40) ^
                                    (static_cast<unsigned long long>(::time(nullptr)) << 8) ^
                                    calls.fetch_add(1);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kDigits[b % (sizeof kDigits - 1)];
  return suffix;
}

class ReplaceFileJob : public async::Job {
 public:
  ReplaceFileJob(std::string path, std::string bytes, InPlace in_place)
      : path_(std::move(path)), bytes_(std::move(bytes)), in_place_(in_place) {}

  // The context of a failure, the path named where the step takes one.
  const std::string& failure_context() const { return failure_context_; }
  // Nothing was written: the target is not a regular file.
  bool not_regular() const { return not_regular_; }
  const std::string& path() const { return path_; }

 protected:
  void work() override {
    std::string target = path_;
    std::optional<struct stat> old;
    if (!resolve(target, old)) return;
    if (old && !S_ISREG(old->st_mode) && !S_ISDIR(old->st_mode)) {
      not_regular_ = true;
      return;
    }
    if (path_.ends_with('/') || (old && !S_ISREG(old->st_mode)) || !replace(target, old)) {
      fall_back_in_place(target, old);
    }
  }

 private:
  void fail(int err, std::string context) {
    ret_ = -1;
    err_ = err;
    failure_context_ = std::move(context);
  }

  // Follows links from `target` to the file they name, and reads its status when it exists.
  bool resolve(std::string& target, std::optional<struct stat>& status) {
    for (int links = 0;; ++links) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // a new file (the open reports a missing directory)
        fail(errno, with_path(kOpenContext, target));
        return false;
      }
      if (!S_ISLNK(st.st_mode)) {
        status = st;
        return true;
      }
      if (links == kMaxLinks) {
        fail(ELOOP, with_path(kOpenContext, path_));
        return false;
      }
      char link[PATH_MAX];
      const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
      if (n < 0) {
        fail(errno, with_path(kOpenContext, target));
        return false;
      }
      const std::string_view named(link, static_cast<std::size_t>(n));
      // Not normalised: ".." in a link is taken by the system from where the link really is.
      target = named.starts_with('/') ? std::string(named) : beside(target, named);
    }
  }

  // Creates the temporary beside the target; -1 with errno set when the directory refuses.
  static int create_temporary(const std::string& target, mode_t permission, std::string& name) {
    const std::string_view base = path::basename(target);
    const std::string prefix =
        beside(target, "." + std::string(base.substr(0, kMaxNameInTemporary)) + ".");
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
      name = prefix + random_suffix() + ".tmp";
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permission);
      if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
  }

  // Gives the temporary what the file it replaces had: its permission bits, and its owner and
  // group where they differ. A new file was created with what a plain create gives it.
  static bool take_over(int fd, const std::optional<struct stat>& old) {
    if (!old) return true;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      return false;
    }
    return ::fchmod(fd, old->st_mode & 07777) == 0;
  }

  // The replacement through a temporary; false when it must be done in place instead.
  bool replace(const std::string& target, const std::optional<struct stat>& old) {
    std::string temporary;
    const int fd =
        create_temporary(target, old ? kReplacingPermission : kNewFilePermission, temporary);
    if (fd < 0) {
      if (errno == EACCES || errno == EPERM || errno == EROFS) {
        refuse(errno, with_path(kOpenContext, target));
        return false;
      }
      fail(errno, with_path(kOpenContext, target));
      return true;
    }
    auto give_up = [&](int err, std::string context) {
      ::close(fd);
      ::unlink(temporary.c_str());
      if (!context.empty()) fail(err, std::move(context));
    };
    if (!take_over(fd, old)) {
      refuse(errno, with_path(kChownContext, target));
      give_up(0, "");
      return false;
    }
    if (!write_all(fd, bytes_)) {
      give_up(errno, kWriteContext);
      return true;
    }
    if (::fsync(fd) != 0) {
      give_up(errno, with_path(kFsyncContext, target));
      return true;
    }
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(temporary.c_str());
      fail(err, kWriteContext);
      return true;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::unlink(temporary.c_str());
      // A file that is a mount point of its own (or a directory that forbids replacing another
      // user's file) takes its new contents only in place.
      if (err == EBUSY || err == EXDEV || err == EPERM || err == EACCES) {
        refuse(err, with_path(kRenameContext, target));
        return false;
      }
      fail(err, with_path(kRenameContext, target));
      return true;
    }
    // The new name lasts only once the directory is on the device too. A directory that
    // cannot be synchronised still holds the new file, so there is nothing to report.
    const int dir =
        ::open(std::string(path::dirname(target)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }

  // Why the file could not be replaced through a temporary.
  void refuse(int err, std::string context) { refusal_ = Refusal{err, std::move(context)}; }

  // Only a regular file, or none, can have been refused a replacement; what else comes here (a
  // directory, a path ending in "/") goes to the write in place, which reports it.
  void fall_back_in_place(const std::string& target, const std::optional<struct stat>& old) {
    if (!refusal_) {
      write_in_place(target);
      return;
    }
    if (in_place_ == InPlace::Never) {
      fail(refusal_->err, refusal_->context);
      return;
    }
    std::optional<std::string> before;
    if (old) {
      before = read_whole(target);
      if (!before) return;
    }
    write_in_place(target);
    // A file that could not even be opened is as it was.
    if (ret_ == 0 || !before || failure_context_ != kWriteContext) return;
    // The failure raised is the write's, whatever this one does: nothing better is left.
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_DSYNC | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      write_all(fd, *before);
      ::close(fd);
    }
  }

  // The target's whole contents; none, with the failure noted, when they cannot be read.
  std::optional<std::string> read_whole(const std::string& target) {
    // Without blocking, as every open here: a FIFO put in the file's place meanwhile reads as
    // empty, and the write in place then refuses it.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      fail(errno, with_path(kOpenContext, target));
      return std::nullopt;
    }
    std::string contents;
    char buffer[64 * 1024];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        fail(err, with_path(kReadContext, target));
        return std::nullopt;
      }
      if (n == 0) break;
      contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
  }

  // Opens the target for a write in place, without blocking: -1 with errno set when the open
  // fails, and -1 with `not_regular_` set when what it found is not a regular file (a FIFO
  // that took the file's place meanwhile; one that nobody reads gives ENXIO).
  int open_in_place(const std::string& target) {
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC | O_CLOEXEC | O_NONBLOCK,
               kNewFilePermission);
    if (fd < 0) {
      if (errno == ENXIO) not_regular_ = true;
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    if (S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    not_regular_ = true;
    return -1;
  }

  void write_in_place(const std::string& target) {
    const int fd = open_in_place(target);
    if (fd < 0) {
      if (!not_regular_) fail(errno, with_path(kOpenContext, target));
      return;
    }
    const bool written = write_all(fd, bytes_);
    const int err = errno;
    ::close(fd);
    if (!written) fail(err, kWriteContext);
  }

  struct Refusal {
    int err;
    std::string context;
  };

  std::string path_;
  std::string bytes_;
  InPlace in_place_;
  std::string failure_context_;
  std::optional<Refusal> refusal_;
  bool not_regular_ = false;
};

}  // namespace

async::Async<void> replace_file(std::string path, std::string bytes, InPlace in_place) {
  auto job = std::make_shared<ReplaceFileJob>(std::move(path), std::move(bytes), in_place);
  try {
    co_await async::perform_job_in_worker(job, kOpenContext);
  } catch (const async::OSError& e) {
    throw async::OSError(e.errnum(), job->failure_context());
  }
  if (job->not_regular()) throw NotRegularFile(job->path());
}

}  // namespace tavik::internal::fsx
