// Whole-tree file reads and recursive listings through the runtime, each beside a plain
// synchronous loop over the same tree in the same run.
//
//   fs_bench [DIRECTORY]
//
// Without a directory, a tree of 10,000 files of source-like text is generated in a temporary
// directory (and removed at the end). (a) reads every file with `async::fs::read_file`, one
// after another as a tool does, beside open/read/close; (a8) the same reads with 8 in flight at
// once (several readers sharing the list), beside the same plain loop; (b) lists the tree
// recursively with the entry kinds (`fsx::list_directory`), beside an opendir/readdir/fstatat walk.
// The two sides take turns for a few rounds and the best round of each counts, so a busy machine
// favours neither.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "async/fs/file.h"
#include "async/os_error/os_error.h"
#include "async/run_async_main.h"
#include "async/task_group.h"
#include "internal/fsx/fsx.h"

namespace {

using async::Async;
using Clock = std::chrono::steady_clock;
namespace fsx = tavik::internal::fsx;

constexpr int kRounds = 5;
constexpr int kTopDirectories = 10;
constexpr int kSubdirectories = 10;
constexpr int kFilesPerDirectory = 100;
constexpr int kInFlight = 8;

// A small linear congruential generator: the same tree on every run.
struct Lcg {
  unsigned long long state = 0x2545F4914F6CDD1DULL;
  unsigned next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  }
};

std::string source_text(Lcg& rng) {
  static const char* const kWords[] = {"value", "count", "buffer", "result", "index",  "node",
                                       "parse", "token", "stream", "offset", "length", "error"};
  std::size_t size = 512 + rng.next() % (16 * 1024);
  std::string text;
  text.reserve(size + 128);
  while (text.size() < size) {
    text.append(rng.next() % 4 * 2, ' ');
    text += kWords[rng.next() % 12];
    text += "_" + std::to_string(rng.next() % 1000) + " = " + kWords[rng.next() % 12] + "(";
    text += std::to_string(rng.next() % 100) + ");  // " + kWords[rng.next() % 12] + "\n";
  }
  return text;
}

void write_whole(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

std::string generate_tree() {
  char tmpl[] = "/tmp/fs_bench.XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string root = tmpl;
  Lcg rng;
  for (int top = 0; top < kTopDirectories; ++top) {
    std::string a = root + "/dir" + std::to_string(top);
    ::mkdir(a.c_str(), 0755);
    for (int sub = 0; sub < kSubdirectories; ++sub) {
      std::string b = a + "/sub" + std::to_string(sub);
      ::mkdir(b.c_str(), 0755);
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        write_whole(b + "/file" + std::to_string(f) + ".cc", source_text(rng));
      }
    }
  }
  return root;
}

std::vector<std::string> regular_files(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
  }
  return files;
}

// The plain side of (a): every file read whole with blocking calls.
std::size_t plain_read(const std::vector<std::string>& files) {
  std::size_t total = 0;
  std::string data;
  for (const std::string& path : files) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    data.clear();
    char piece[64 * 1024];
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) data.append(piece, n);
    ::close(fd);
    total += data.size();
  }
  return total;
}

Async<std::size_t> async_read(const std::vector<std::string>& files) {
  std::size_t total = 0;
  for (const std::string& path : files) {
    try {
      async::io::Data data = co_await async::fs::read_file(path);
      total += data.to_bytesview().view().size();
    } catch (const async::OSError&) {
      // Unreadable files count for nothing on both sides.
    }
  }
  co_return total;
}

// (a8): `readers` coroutines take the next file of the shared list until none is left, so that
// that many reads are in flight at once.
Async<std::size_t> async_read_concurrently(const std::vector<std::string>& files, int readers) {
  std::size_t total = 0;
  std::size_t next = 0;
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
    for (int r = 0; r < readers; ++r) {
      group.spawn_bg([&]() -> Async<void> {
        while (next < files.size()) {
          const std::string& path = files[next++];
          try {
            async::io::Data data = co_await async::fs::read_file(path);
            total += data.to_bytesview().view().size();
          } catch (const async::OSError&) {
          }
        }
      });
    }
    co_return;
  });
  co_return total;
}

// The plain side of (b): entries counted, the kind of each one read with fstatat.
std::size_t plain_walk(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return 0;
  std::size_t count = 0;
  std::vector<std::string> subdirectories;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++count;
    if (S_ISDIR(st.st_mode)) subdirectories.push_back(directory + "/" + e->d_name);
  }
  ::closedir(dir);
  for (const std::string& sub : subdirectories) count += plain_walk(sub);
  return count;
}

Async<std::size_t> async_walk(std::string directory) {
  std::vector<fsx::DirectoryEntry> entries;
  try {
    entries = co_await fsx::list_directory(directory);
  } catch (const async::OSError&) {
    co_return 0;
  }
  std::size_t count = entries.size();
  for (const fsx::DirectoryEntry& e : entries) {
    if (e.kind == fsx::FileKind::Directory) count += co_await async_walk(e.path);
  }
  co_return count;
}

double seconds_of(const std::function<void()>& run) {
  Clock::time_point start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
void in_loop(F body) {
  async::run_async_main([&]() -> Async<void> { co_await body(); });
}

struct Row {
  double async_seconds = 1e30;
  double plain_seconds = 1e30;
};

void print(const char* name, const Row& row) {
  std::printf("%-52s %10.3f %10.3f %8.2f\n", name, row.async_seconds, row.plain_seconds,
              row.async_seconds / row.plain_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  bool generated = argc < 2;
  std::string root = generated ? generate_tree() : std::string(argv[1]);
  std::vector<std::string> files = regular_files(root);
  std::size_t plain_bytes = plain_read(files);  // warms the page cache for both sides
  std::size_t plain_entries = plain_walk(root);
  std::printf("tree %s: %zu files, %zu bytes, %zu entries\n", root.c_str(), files.size(),
              plain_bytes, plain_entries);

  Row read, read_concurrently, list;
  for (int round = 0; round < kRounds; ++round) {
    std::size_t async_bytes = 0, concurrent_bytes = 0, async_entries = 0;
    read.async_seconds =
        std::min(read.async_seconds, seconds_of([&] {
                   in_loop([&]() -> Async<void> { async_bytes = co_await async_read(files); });
                 }));
    read.plain_seconds =
        std::min(read.plain_seconds, seconds_of([&] { plain_bytes = plain_read(files); }));
    read_concurrently.async_seconds =
        std::min(read_concurrently.async_seconds, seconds_of([&] {
                   in_loop([&]() -> Async<void> {
                     concurrent_bytes = co_await async_read_concurrently(files, kInFlight);
                   });
                 }));
    read_concurrently.plain_seconds = read.plain_seconds;
    list.async_seconds =
        std::min(list.async_seconds, seconds_of([&] {
                   in_loop([&]() -> Async<void> { async_entries = co_await async_walk(root); });
                 }));
    list.plain_seconds =
        std::min(list.plain_seconds, seconds_of([&] { plain_entries = plain_walk(root); }));
    if (async_bytes != plain_bytes || concurrent_bytes != plain_bytes ||
        async_entries != plain_entries) {
      std::fprintf(stderr, "the two sides disagree: %zu/%zu/%zu bytes, %zu/%zu entries\n",
                   async_bytes, concurrent_bytes, plain_bytes, async_entries, plain_entries);
      return 1;
    }
  }
  std::printf("%-52s %10s %10s %8s\n", "operation (best of 5 rounds)", "runtime s", "plain s",
              "ratio");
  print("(a) read every file whole (fs::read_file)", read);
  print("(a8) the same, 8 reads in flight at once", read_concurrently);
  print("(b) list the tree with entry kinds (list_directory)", list);
  if (generated) std::filesystem::remove_all(root);
  return 0;
}
