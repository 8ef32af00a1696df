#include "async/fs/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/perform_job.h"
#include "async/os_error/os_error.h"
#include "core/error.h"
#include "core/utf16.h"
#include "core/utf8.h"

namespace async::fs {

namespace ev = internal::event_loop;

namespace {

const char kReaddirContext[] = "@fs.readdir()";
// `read_next` reads ahead this many entries per job: few jobs for a large directory, little
// reading for a caller that stops early.
constexpr std::size_t kReadAhead = 256;

bool passes(std::string_view name, bool include_hidden, bool include_special) {
  if (!include_special && (name == "." || name == "..")) return false;
  return include_hidden || !name.starts_with(".");
}

// A name as the system gave it, with its kind when one was asked for.
struct RawEntry {
  std::string name;
  FileKind kind = FileKind::Unknown;
  int kind_error = 0;
};

struct KindFilter {
  bool include_hidden;
  bool include_special;
};

// Entries of a directory, read on a worker: from an open stream (at most `limit` of them, 0 for
// all), or from a path that the job opens, reads to the end and closes. With a filter, every
// entry that passes it gets its kind. Failures are the job's own, so the caller can tell which
// step failed.
class ListJob : public ev::Job {
 public:
  ListJob(DIR* dir, std::size_t limit) : dir_(dir), limit_(limit) {}
  ListJob(std::string path, std::optional<KindFilter> kinds)
      : path_(std::move(path)), kinds_(kinds) {}

  std::vector<RawEntry> entries;
  bool at_end = false;
  int open_error = 0;
  int read_error = 0;
  bool close_failed = false;

 protected:
  void work() override {
    DIR* dir = dir_;
    if (!dir) {
      dir = ::opendir(path_.c_str());
      if (!dir) {
        open_error = errno;
        return;
      }
    }
    while (limit_ == 0 || entries.size() < limit_) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) {
        read_error = errno;
        at_end = errno == 0;
        break;
      }
      RawEntry& entry = entries.emplace_back(RawEntry{e->d_name});
      if (kinds_ && passes(entry.name, kinds_->include_hidden, kinds_->include_special)) {
        set_kind(dir, e->d_type, entry);
      }
    }
    if (!dir_ && ::closedir(dir) != 0) close_failed = true;
  }

 private:
  static void set_kind(DIR* dir, unsigned char type, RawEntry& entry) {
    if (type != DT_UNKNOWN) {
      entry.kind = internal::fd_util::file_kind_from_mode(DTTOIF(type));
      return;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = internal::fd_util::file_kind_from_mode(st.st_mode);
    } else {
      entry.kind_error = errno;
    }
  }

  DIR* dir_ = nullptr;
  std::size_t limit_ = 0;
  std::string path_;
  std::optional<KindFilter> kinds_;
};

// Runs a job that opens `path` itself, and raises its open failure with `open_context`.
Async<std::shared_ptr<ListJob>> list(std::string path, std::optional<KindFilter> kinds,
                                     const char* open_context) {
  auto job = std::make_shared<ListJob>(path, kinds);
  std::string context = open_context + (": " + core::quoted(path));
  try {
    co_await ev::perform_job_in_worker(job, open_context);
  } catch (const os_error::OSError& e) {
    // No thread for the job: the open never happened.
    throw os_error::OSError(e.errnum(), context);
  }
  if (job->open_error != 0) throw os_error::OSError(job->open_error, context);
  co_return job;
}

// Raises the job's read failure, if any, and aborts on a stream that would not close: what a
// listing does once it has taken the entries read before the failure.
void end_listing(const ListJob& job) {
  if (job.read_error != 0) throw os_error::OSError(job.read_error, kReaddirContext);
  if (job.close_failed) internal::coroutine::fatal();
}

// Hands `take` the name (decoded strictly) and the entry of everything the job read that passes
// the filter, in order; then ends the listing.
template <class F>
void take_entries(ListJob& job, bool include_hidden, bool include_special, F take) {
  for (RawEntry& entry : job.entries) {
    std::string name = core::utf8::decode_strict(entry.name);
    if (passes(name, include_hidden, include_special)) take(std::move(name), entry);
  }
  end_listing(job);
}

}  // namespace

Async<void> Directory::read_ahead(std::size_t limit) {
  auto job = std::make_shared<ListJob>(stream_.get(), limit);
  co_await ev::perform_job_in_worker(job, kReaddirContext);
  ahead_.clear();
  for (RawEntry& e : job->entries) ahead_.push_back(std::move(e.name));
  next_ = 0;
  pending_error_ = job->read_error;
  at_end_ = job->at_end;
}

Async<std::optional<std::string>> Directory::read_next() {
  if (!stream_.get()) internal::coroutine::fatal();
  if (next_ == ahead_.size() && !at_end_ && pending_error_ == 0) co_await read_ahead(kReadAhead);
  if (next_ < ahead_.size()) {
    co_return core::utf8::decode_strict(ahead_[next_++]);
  }
  if (pending_error_ != 0)
    throw os_error::OSError(std::exchange(pending_error_, 0), kReaddirContext);
  co_return std::nullopt;
}

Async<std::vector<std::string>> Directory::read_all(bool include_hidden, bool include_special) {
  if (!stream_.get()) internal::coroutine::fatal();
  std::vector<std::string> names;
  for (;;) {
    while (next_ < ahead_.size()) {
      std::string name = core::utf8::decode_strict(ahead_[next_++]);
      if (passes(name, include_hidden, include_special)) names.push_back(std::move(name));
    }
    if (pending_error_ != 0) {
      throw os_error::OSError(std::exchange(pending_error_, 0), kReaddirContext);
    }
    if (at_end_) co_return names;
    co_await read_ahead(0);
  }
}

void Directory::close() {
  DIR* dir = stream_.release();
  if (!dir || ::closedir(dir) != 0) internal::coroutine::fatal();
}

Async<Directory> opendir(std::string path) {
  co_return Directory(co_await ev::opendir(std::move(path), "@fs.opendir()"));
}

Async<std::vector<std::string>> readdir(std::string path, bool include_hidden, bool include_special,
                                        bool sort) {
  std::shared_ptr<ListJob> job = co_await list(std::move(path), std::nullopt, kReaddirContext);
  std::vector<std::string> names;
  take_entries(*job, include_hidden, include_special,
               [&](std::string name, RawEntry&) { names.push_back(std::move(name)); });
  if (sort) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      std::size_t la = core::utf16::length(a), lb = core::utf16::length(b);
      return la != lb ? la < lb : core::utf16::compare(a, b) < 0;
    });
  }
  co_return names;
}

Async<std::vector<Entry>> read_entries(std::string path, bool include_hidden,
                                       bool include_special) {
  std::shared_ptr<ListJob> job =
      co_await list(std::move(path), KindFilter{include_hidden, include_special}, "@fs.opendir()");
  std::vector<Entry> entries;
  entries.reserve(job->entries.size());
  take_entries(*job, include_hidden, include_special, [&](std::string name, RawEntry& raw) {
    entries.push_back(Entry{std::move(name), raw.kind, raw.kind_error});
  });
  co_return entries;
}

Async<DecodableEntries> read_decodable_entries(std::string path, bool include_hidden,
                                               bool include_special) {
  std::shared_ptr<ListJob> job =
      co_await list(std::move(path), KindFilter{include_hidden, include_special}, "@fs.opendir()");
  DecodableEntries out;
  out.entries.reserve(job->entries.size());
  for (RawEntry& raw : job->entries) {
    if (!passes(raw.name, include_hidden, include_special)) continue;
    if (!core::utf8::is_valid(raw.name)) {
      ++out.undecodable;
      continue;
    }
    out.entries.push_back(Entry{std::move(raw.name), raw.kind, raw.kind_error});
  }
  end_listing(*job);
  co_return out;
}

Async<void> rmdir(std::string path, bool recursive) {
  if (recursive) {
    std::vector<std::string> names = co_await readdir(path, true, false);
    for (const std::string& name : names) {
      std::string child = path + "/" + name;
      ev::Stat st = co_await ev::stat(child, false, "@fs.rmdir()");
      if (st.kind() == FileKind::Directory) {
        co_await rmdir(child, true);
      } else {
        co_await ev::remove(child, "@fs.rmdir()");
      }
    }
  }
  co_await ev::rmdir(std::move(path), "@fs.rmdir()");
}

Async<bool> exists(std::string path) {
  bool missing = false;
  try {
    co_await ev::access(std::move(path), F_OK, "@fs.exists()");
  } catch (const os_error::OSError& e) {
    if (!e.is_ENOENT()) throw;
    missing = true;
  }
  co_return !missing;
}

Async<FileKind> kind(std::string path, bool follow_symlink) {
  ev::Stat st = co_await ev::stat(std::move(path), follow_symlink, "@fs.kind()");
  co_return st.kind();
}

Async<void> mkdir(std::string path, int permission) {
  co_await ev::mkdir(std::move(path), static_cast<mode_t>(permission), "@fs.mkdir()");
}

Async<std::string> realpath(std::string path) {
  std::string bytes = co_await ev::realpath(std::move(path), "@fs.realpath()");
  co_return core::utf8::decode_strict(bytes);
}

}  // namespace async::fs
