#include "tools/search_files/walk.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "async/task_group.h"
#include "async/try_await.h"
#include "internal/fsx/fsx.h"
#include "internal/git/ignore_checker.h"
#include "internal/path/path.h"
#include "tools/search_files/search_files.h"

namespace tavik::tools::search_files {

namespace {

namespace fsx = internal::fsx;
namespace git = internal::git;
namespace path = internal::path;

// Listings of sibling directories run side by side up to this many at once: a listing is one
// worker job, and a directory may hold thousands of subdirectories.
constexpr std::size_t kListingsInFlight = 8;

// A directory's entries and git's answer for each, or the failure of its listing.
struct Listing {
  std::string dir;
  std::vector<fsx::DirectoryEntry> entries;
  std::vector<git::IgnoreAnswer> answers;
  std::exception_ptr error;
  // Entries left out of the listing: their names are not UTF-8.
  std::size_t undecodable = 0;
};

struct Walk {
  const std::string& file_pattern;
  bool respect_gitignore;
  IgnoreChecks& checks;
  git::IgnoreChecker* checker;
  LeftOut& left_out;
  const std::function<void(std::string)>& add;
  // The working directory's own ".vornagent".
  std::string agent_directory;

  // Entries passed over whatever the ignore rules say, and never asked of git.
  bool passed_over(const fsx::DirectoryEntry& entry) const {
    return (respect_gitignore && entry.name == ".git") ||
           (entry.kind == fsx::FileKind::Directory && entry.path == agent_directory);
  }
};

// Lists every directory of `listings`, a few at a time; a failure stays with its listing.
Async<void> list_all(std::vector<Listing>& listings) {
  std::size_t next = 0;
  const auto lister = [&]() -> Async<void> {
    while (next < listings.size()) {
      Listing& listing = listings[next++];
      async::Outcome<fsx::Listing> got =
          co_await async::try_await(fsx::list_decodable_entries(listing.dir));
      got.rethrow_if_cancelled();
      if (got) {
        listing.entries = std::move(got->entries);
        listing.undecodable = got->undecodable;
      }
      listing.error = std::move(got).error();
    }
  };
  if (listings.size() == 1) {
    co_await lister();
    co_return;
  }
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
    for (std::size_t k = 0; k < std::min(listings.size(), kListingsInFlight); ++k) {
      group.spawn_bg(lister);
    }
    co_return;
  });
}

// Asks git about the entries of every listing that succeeded, in one batch; the answers are
// those of one check per entry.
Async<void> check_all(std::vector<Listing>& listings, const Walk& walk) {
  for (Listing& listing : listings) {
    listing.answers.assign(listing.entries.size(), git::IgnoreAnswer::NotIgnored);
  }
  if (!walk.respect_gitignore) co_return;
  std::vector<std::string> asked;
  std::vector<std::pair<Listing*, std::size_t>> asked_for;
  for (Listing& listing : listings) {
    if (listing.error) continue;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      if (walk.passed_over(listing.entries[i])) continue;
      asked.push_back(listing.entries[i].path);
      asked_for.emplace_back(&listing, i);
    }
  }
  if (asked.empty()) co_return;
  const std::vector<git::IgnoreAnswer> got = co_await walk.checker->check(asked);
  for (std::size_t k = 0; k < got.size(); ++k) {
    asked_for[k].first->answers[asked_for[k].second] = got[k];
  }
}

// Whether the walk takes the entry, noting a failed answer as it goes.
bool taken(const Listing& listing, std::size_t i, const Walk& walk) {
  if (walk.passed_over(listing.entries[i])) return false;
  if (!walk.respect_gitignore) return true;
  if (listing.answers[i] == git::IgnoreAnswer::Ignored) return false;
  if (listing.answers[i] == git::IgnoreAnswer::Failed) walk.checks.all_answered = false;
  return true;
}

// The walk of a directory already listed and answered for.
Async<void> walk_listed(Listing& listing, const Walk& walk) {
  if (listing.error) std::rethrow_exception(listing.error);
  if (listing.undecodable != 0) {
    walk.left_out.count += listing.undecodable;
    walk.left_out.directories.push_back(listing.dir);
  }
  // The subdirectories the walk enters, listed and answered for before the first is entered.
  std::vector<Listing> inner;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const fsx::DirectoryEntry& entry = listing.entries[i];
    if (entry.kind != fsx::FileKind::Directory || walk.passed_over(entry)) continue;
    if (walk.respect_gitignore && listing.answers[i] == git::IgnoreAnswer::Ignored) continue;
    inner.push_back(Listing{entry.path, {}, {}, nullptr, 0});
  }
  if (!inner.empty()) {
    co_await list_all(inner);
    co_await check_all(inner, walk);
  }
  std::size_t next_inner = 0;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    fsx::DirectoryEntry& entry = listing.entries[i];
    if (!taken(listing, i, walk)) continue;
    if (entry.kind == fsx::FileKind::Regular) {
      if (matches_pattern(entry.name, walk.file_pattern)) walk.add(std::move(entry.path));
    } else if (entry.kind == fsx::FileKind::Directory) {
      Listing& sub = inner[next_inner++];
      co_await walk_listed(sub, walk);
      // Done with: what it held is not needed for the rest of the walk.
      sub = Listing{};
    }
  }
}

}  // namespace

Async<void> walk_directory(const std::string& dir, const std::string& cwd,
                           const std::string& file_pattern, bool respect_gitignore,
                           IgnoreChecks& checks, git::IgnoreChecker* checker, LeftOut& left_out,
                           const std::function<void(std::string)>& add) {
  const Walk walk{file_pattern,
                  respect_gitignore,
                  checks,
                  checker,
                  left_out,
                  add,
                  path::join(cwd, fsx::kAgentDirectory)};
  std::vector<Listing> top{Listing{dir, {}, {}, nullptr, 0}};
  co_await list_all(top);
  if (top[0].error) std::rethrow_exception(top[0].error);
  co_await check_all(top, walk);
  co_await walk_listed(top[0], walk);
}

}  // namespace tavik::tools::search_files
