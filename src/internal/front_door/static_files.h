// `StaticFiles`: the page and the other files of a serve directory (the root), for both
// executables.
//
// A GET target other than the API's names a file below the root: the target without its first
// "/" is split at "/", empty and "." components are dropped and ".." removes the component
// before it. A target that climbs above the root, or that names a hidden component (one
// beginning with ".", such as ".git", ".vornagent" or ".env"), is the unknown endpoint; so is a
// path that is no regular file (a directory, a FIFO, a device: opened without waiting, never
// read), and one whose real path (links resolved) lies outside the root's real path. The target
// is taken as received, without percent-decoding.
//
// A file (the page too) is sent as its bytes with the type its extension chooses
// (`content_type`), "X-Content-Type-Options: nosniff", so a browser never guesses another type,
// and "Cross-Origin-Resource-Policy: same-origin", so no other site's page can load it. A file
// that is gone when it is opened is answered 404 with the body "<h1>404 Not Found</h1>" (as
// every refusal, with "Content-Type: application/json"); any other failure to read one ends the
// connection unanswered, as does a page that is no regular file.
//
// What was found is kept with its checks and served again from memory, without a look at the
// disk, for `kRecheckMs`; then the next request for it makes every check and the read again,
// while the others that ask meanwhile wait for its outcome. A file that changes, moves or goes
// is so served as it was for at most that long after the look that found it. A file larger
// than `kKeptFileBytes` is read anew for each request, and at most `kKeptBytes` are kept in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/aqueue/queue.h"
#include "async/async.h"
#include "async/http/message.h"
#include "async/http/server_connection.h"
#include "async/io/bytes.h"
#include "internal/front_door/door.h"

namespace tavik::internal::front_door {

// A target whose part after its first "/" begins with "/" again ("//etc/hosts"): refused (the
// daemon's rule, where joining it to the root would make it absolute), or read below the root
// with its empty first component dropped like any other (the server's).
enum class SecondSlash { Refused, Skipped };

// The type of a file by the extension of its path's last component, case-sensitive: ".html"
// "text/html", ".css" "text/css", ".js" "application/javascript", ".png" "image/png", ".jpg" and
// ".jpeg" "image/jpeg", ".gif" "image/gif", anything else "application/octet-stream".
std::string_view content_type(std::string_view path);

// The target's path below the root, its components joined with "/" ("" for the root itself),
// or none when the target leaves the root, names a hidden component or is refused by `rule`.
std::optional<std::string> contained_target(std::string_view target, SecondSlash rule);

// The whole of a regular file (the executables' `html_read_file`): opened without waiting, so a
// FIFO or a device is never waited on; one that is gone raises 404 "NotFound" with the body
// "<h1>404 Not Found</h1>" as `raise_as` makes it, one that is no regular file (a directory
// too) `fsx::NotRegularFile`, and any other failure its own error.
async::Async<async::io::Bytes> read_file(RaiseAs raise_as, std::string path);

class StaticFiles {
 public:
  // A file found is served from memory this long after the look that found it.
  static constexpr std::int64_t kRecheckMs = 1'000;
  // The largest file kept, and the most kept in all: the page and its scripts are far smaller,
  // and whatever the serve directory holds, the memory it costs stays bounded.
  static constexpr std::size_t kKeptFileBytes = std::size_t{1} << 20;
  static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

  // How a file is read (`read_file` with the executable's door).
  using Reader = std::function<async::Async<async::io::Bytes>(std::string path)>;
  // Milliseconds on a clock that never goes back; tests move their own.
  using Clock = std::function<std::int64_t()>;

  StaticFiles(std::string root, SecondSlash rule, Reader read, Clock clock = {});
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  const std::string& root() const { return root_; }

  // Answers GET "/": the root's "index.html" as "text/html", without a "[DEBUG] Serving static
  // file: " line. Missing: 404 "NotFound", "<h1>404 Not Found</h1>"; there but leading out of the
  // root: the unknown endpoint.
  async::Async<void> page(const Door& door, async::http::ServerConnection& conn,
                          const async::http::Request& request);

  // Answers GET of a file, printing "[DEBUG] Serving static file: " + its path (the root joined
  // with the target's path below it), or raises the unknown endpoint.
  async::Async<void> file(const Door& door, async::http::ServerConnection& conn,
                          const async::http::Request& request);

  // What is found for the target's path below the root: its bytes and type; none when it, or
  // the root, cannot be resolved or it leads out of the root. Raises what the read raises
  // (`fsx::NotRegularFile` for what is no regular file).
  struct Found {
    async::io::Bytes bytes;
    std::string_view type;
  };
  async::Async<std::optional<Found>> find(std::string relative);

 private:
  // What a look hands those that waited for it: what it found (none: nothing), or none at all
  // when it failed, and each of them looks itself.
  using Outcome = std::optional<std::optional<Found>>;
  // A file kept, or being looked at (or both, while a look renews it).
  struct Entry {
    async::io::Bytes bytes;
    std::string_view type;
    // When the look that found the bytes began; none while nothing is kept.
    std::optional<std::int64_t> looked_at;
    // A request is looking; the others wait for what it finds.
    bool looking = false;
    std::vector<std::shared_ptr<async::Queue<Outcome>>> waiting;
  };

  std::int64_t now() const;
  bool fresh(const Entry& entry) const;
  // Every check and the read, without memory.
  async::Async<std::optional<Found>> look(std::string relative);
  // Ends a look at `relative` that began at `began`: keeps what it found when there is room,
  // forgets the file otherwise, and hands the outcome to those waiting.
  void looked(const std::string& relative, const Outcome& outcome, std::int64_t began);
  // Makes room for `size` more bytes by forgetting what is no longer fresh; whether there is.
  bool room_for(std::size_t size);
  async::Async<void> send(async::http::ServerConnection& conn, const Found& found);

  std::string root_;
  SecondSlash rule_;
  Reader read_;
  Clock clock_;
  std::unordered_map<std::string, Entry> kept_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace tavik::internal::front_door
