#include "tools/search_files/read_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/try_await.h"
#include "async/worker_job.h"
#include "core/utf8.h"

namespace tavik::tools::search_files {

namespace {

using Outcome = ReadAhead::File::Outcome;

// The whole text of a regular file of at most kLargestText bytes; false when it is none.
bool read_small_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               st.st_size <= static_cast<off_t>(kLargestText);
  if (whole) {
    // One more than the size, so that the first read already finds the end.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    while (true) {
      const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        whole = n == 0;
        break;
      }
      used += static_cast<std::size_t>(n);
      if (used > kLargestText) {
        // It grew: read at its turn like a large file.
        whole = false;
        break;
      }
      if (used == text.size()) text.resize(used + used / 2 + 1);
    }
    text.resize(whole ? used : 0);
  }
  ::close(fd);
  return whole;
}

class ReadTextsJob : public async::Job {
 public:
  explicit ReadTextsJob(std::vector<std::string> paths)
      : paths_(std::move(paths)),
        outcomes_(paths_.size(), Outcome::Unread),
        texts_(paths_.size()) {}

  Outcome outcome(std::size_t i) const { return outcomes_[i]; }
  std::string& text(std::size_t i) { return texts_[i]; }

 protected:
  void work() override {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (!read_small_file(paths_[i], texts_[i])) continue;
      if (core::utf8::is_valid(texts_[i])) {
        outcomes_[i] = Outcome::Text;
      } else {
        outcomes_[i] = Outcome::Nothing;
        texts_[i].clear();
      }
    }
  }

 private:
  std::vector<std::string> paths_;
  std::vector<Outcome> outcomes_;
  std::vector<std::string> texts_;
};

}  // namespace

Async<void> read_texts(std::span<ReadAhead::File* const> files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const ReadAhead::File* file : files) paths.push_back(file->path);
  auto job = std::make_shared<ReadTextsJob>(std::move(paths));
  const async::Outcome<int> read =
      co_await async::try_await(async::perform_job_in_worker(job, "@fs.read_file()"));
  // No thread for the job (or a cancellation): what was not read is read at its turn, or not
  // at all.
  if (!read) {
    read.rethrow_if_cancelled();
    co_return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i]->outcome = job->outcome(i);
    if (files[i]->outcome == Outcome::Text) files[i]->text = std::move(job->text(i));
  }
}

}  // namespace tavik::tools::search_files
