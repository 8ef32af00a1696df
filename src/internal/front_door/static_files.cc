/*
 * Answers GET requests for files below a root directory, through a bounded in-memory cache. `file`
 * turns the target into a relative path with `contained_target`; `find` then returns a fresh
 * entry, or lets one caller run `look` while the others wait on queues, and `looked` stores the
 * outcome and wakes them. `page` enters at `find` with a fixed name. Requests share `kept_` and
 * its byte total `kept_bytes_`, which must change together; no lock guards them, so keep every
 * co_await out of the steps that update them.
 */
#include "internal/front_door/static_files.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include "async/fs/file.h"
#include "async/os_error/os_error.h"
#include "internal/exposure/exposure.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/regular_file.h"
#include "internal/path/path.h"

namespace tavik::internal::front_door {

namespace http = async::http;
using async::Async;

namespace {

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "Content-Type" with the type, then what every file and page carries.
http::HeaderMap file_headers(std::string_view type) {
  http::HeaderMap headers{{"Content-Type", std::string(type)}};
  for (const auto& [name, value] : exposure::kFileHeaders) {
    headers.set(std::string(name), std::string(value));
  }
  return headers;
}

constexpr std::string_view kPage = "index.html";

}  // namespace

std::string_view content_type(std::string_view file) {
  const std::string_view ext = path::ext(path::basename(file));
  if (ext == ".html") return "text/html";
  if (ext == ".css") return "text/css";
  if (ext == ".js") return "application/javascript";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  return "application/octet-stream";
}

// Works on the text alone; links are dealt with later, in `look`. For "/a/../../x", "a" is pushed
// and popped, then the second ".." finds no parts left and the result is none.
std::optional<std::string> contained_target(std::string_view target, SecondSlash rule) {
  // The first character is dropped without checking that it is a slash; an empty target is kept as
  // it is, since substr(1) on it would throw.
  std::string_view rest = target.substr(target.empty() ? 0 : 1);
  if (rule == SecondSlash::Refused && rest.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // Must come before the prefix is removed: npos + 1 wraps to 0, which would leave `rest`
    // unchanged and loop for ever.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out += part;
  }
  // Judged on the joined result, so a hidden component that a later ".." removed does not count.
  if (exposure::names_hidden(out)) return std::nullopt;
  return out;
}

Async<async::io::Bytes> read_file(RaiseAs raise_as, std::string file) {
  std::optional<async::fs::File> opened;
  try {
    opened.emplace(co_await fsx::open_regular(file, async::fs::OpenMode::Read));
  } catch (const async::OSError& e) {
    // Only a missing file becomes the 404 below; a permission error, for example, goes to the
    // caller unchanged.
    if (e.errnum() != ENOENT) throw;
  }
  if (!opened) std::rethrow_exception(raise_as(404, "NotFound", "<h1>404 Not Found</h1>"));
  if (opened->handle().kind() != async::FileKind::Regular) {
    opened->close();
    throw fsx::NotRegularFile(std::move(file));
  }
  async::io::Bytes bytes = (co_await opened->read_all()).to_bytes();
  opened->close();
  co_return bytes;
}

StaticFiles::StaticFiles(std::string root, SecondSlash rule, Reader read, Clock clock)
    : root_(std::move(root)),
      rule_(rule),
      read_(std::move(read)),
      clock_(clock ? std::move(clock) : Clock(steady_ms)) {}

std::int64_t StaticFiles::now() const {
  return clock_();
}

// The limit itself is already stale: a look begun at 5000 is fresh at 5999 and not at 6000. An
// entry with nothing kept is never fresh.
bool StaticFiles::fresh(const Entry& entry) const {
  return entry.looked_at && now() - *entry.looked_at < kRecheckMs;
}

Async<std::optional<StaticFiles::Found>> StaticFiles::find(std::string relative) {
  while (true) {
    // Looked up anew on each round, because `looked` may have erased the entry while this request
    // waited, leaving an older reference dangling.
    Entry& entry = kept_[relative];
    if (fresh(entry)) co_return Found{entry.bytes, entry.type};
    if (!entry.looking) {
      entry.looking = true;
      break;
    }
    // Each wait has its own queue, which receives one outcome. Shared ownership keeps it valid for
    // `looked` even if the waiting request is cancelled first.
    auto handed = std::make_shared<async::Queue<Outcome>>();
    entry.waiting.push_back(handed);
    Outcome outcome = co_await handed->get();
    // No outcome means that the look failed: the loop goes round, the first waiter to resume
    // becomes the one looking and the others queue behind it. A look that found nothing is an
    // outcome, and is returned.
    if (outcome) co_return *outcome;
  }
  // Ends this look however it ends, failures and cancellation included, so that nobody waits
  // for it for ever.
  struct Look {
    StaticFiles* files;
    const std::string* relative;
    // Taken before the disk is touched, so a slow read uses up part of the second: begun at 5000
    // and done at 5300, the entry stays fresh for 700 ms more.
    std::int64_t began;
    Outcome outcome;
    ~Look() { files->looked(*relative, outcome, began); }
  } look_{this, &relative, now(), std::nullopt};
  std::optional<Found> found = co_await look(relative);
  // Set only after `look` has returned, so an exception leaves it without a value and the waiters
  // look for themselves.
  look_.outcome = found;
  co_return found;
}

Async<std::optional<StaticFiles::Found>> StaticFiles::look(std::string relative) {
  const std::string file = path::join(root_, relative);
  std::optional<std::string> real;
  try {
    // The root is resolved too, as it may itself be reached through a link.
    const std::string real_root = co_await fsx::resolve(root_);
    std::string real_file = co_await fsx::resolve(file);
    if (exposure::lies_within(real_file, real_root)) real = std::move(real_file);
  } catch (const async::OSError&) {
  }
  // Failures to resolve end here as none, while those of `read_` lie outside the try and reach the
  // caller.
  if (!real) co_return std::nullopt;
  // Reads the resolved path that was checked, but the type follows the requested name: a link
  // "a.css" to "b.txt" is sent as "text/css".
  async::io::Bytes bytes = co_await read_(*real);
  co_return Found{std::move(bytes), content_type(relative)};
}

void StaticFiles::looked(const std::string& relative, const Outcome& outcome, std::int64_t began) {
  auto it = kept_.find(relative);
  if (it == kept_.end()) return;
  Entry& entry = it->second;
  // Moved out first, because the entry may be erased before the waiters are served.
  std::vector<std::shared_ptr<async::Queue<Outcome>>> waiting = std::move(entry.waiting);
  entry.waiting.clear();
  // The old bytes leave the total before room is sought, so renewing a 1 MiB file in a full cache
  // goes from 16 MiB to 15 and back instead of being refused.
  kept_bytes_ -= entry.bytes.size();
  entry.bytes = {};
  entry.looked_at.reset();
  // Null for a failed look; otherwise it points to the result, which may itself be empty.
  const std::optional<Found>* found = outcome ? &*outcome : nullptr;
  // Still looking while room is made, so that this entry is not among those forgotten.
  const bool keep = found && *found && (*found)->bytes.size() <= kKeptFileBytes &&
                    room_for((*found)->bytes.size());
  entry.looking = false;
  if (keep) {
    entry.bytes = (*found)->bytes;
    entry.type = (*found)->type;
    entry.looked_at = began;
    kept_bytes_ += entry.bytes.size();
  } else {
    kept_.erase(it);
  }
  for (const auto& handed : waiting) handed->put(outcome);
}

bool StaticFiles::room_for(std::size_t size) {
  if (kept_bytes_ + size <= kKeptBytes) return true;
  // What is no longer fresh would be looked at again before it is served anyway.
  for (auto& [name, entry] : kept_) {
    if (entry.looked_at && !fresh(entry)) {
      kept_bytes_ -= entry.bytes.size();
      entry.bytes = {};
      entry.looked_at.reset();
    }
  }
  // An entry being looked at stays even when its bytes were dropped above, since `looked` must
  // find it by name to serve its waiters. Erasing other entries also leaves the iterator held by
  // `looked` valid.
  std::erase_if(kept_, [](const auto& item) {
    return !item.second.looked_at && !item.second.looking && item.second.waiting.empty();
  });
  return kept_bytes_ + size <= kKeptBytes;
}

Async<void> StaticFiles::send(http::ServerConnection& conn, const Found& found) {
  co_await conn.send_response(200, "OK", file_headers(found.type));
  // The head waits in the connection's buffer: with the bytes and the end of the body, a page
  // leaves in one system call.
  co_await conn.end_response_with(found.bytes);
}

Async<void> StaticFiles::page(const Door& door, http::ServerConnection& conn,
                              const http::Request& request) {
  std::optional<Found> found = co_await find(std::string(kPage));
  if (!found) {
    // Gone is the page's own 404; a page that leads out of the root is none of ours.
    if (!co_await fsx::exists(path::join(root_, kPage))) {
      door.raise(404, "NotFound", "<h1>404 Not Found</h1>");
    }
    door.unknown_endpoint(request);
  }
  // Relies on `raise` and `unknown_endpoint` throwing, since `found` is dereferenced without
  // another check.
  co_await send(conn, *found);
}

Async<void> StaticFiles::file(const Door& door, http::ServerConnection& conn,
                              const http::Request& request) {
  std::optional<std::string> relative = contained_target(request.path, rule_);
  if (!relative) door.unknown_endpoint(request);
  std::optional<Found> found;
  bool not_regular = false;
  try {
    found = co_await find(*relative);
  } catch (const fsx::NotRegularFile&) {
    not_regular = true;
  }
  if (!found || not_regular) door.unknown_endpoint(request);
  // Printed only after the file was found, so refused targets leave no such line, while files
  // served from memory do.
  door.print("[DEBUG] Serving static file: " + door.show(path::join(root_, *relative)));
  co_await send(conn, *found);
}

}  // namespace tavik::internal::front_door
