/*
 * Cuts a byte stream arriving in arbitrary chunks into lines, holding an unfinished line in
 * `partial_` between calls.
 */
#include "cmd/daemon/server_output.h"

#include <utility>

#include "core/utf8.h"

namespace tavik::cmd::daemon {

void ServerOutput::take(std::string_view bytes) {
  if (bytes.empty()) {
    if (!partial_.empty()) line(std::exchange(partial_, {}));
    ended_ = true;
    return;
  }
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::size_t room = kLineBytes - partial_.size();
    // Strictly less, so a piece that fills the room goes out at once and `room` never falls to 0.
    if (end == std::string_view::npos && bytes.size() < room) {
      partial_ += bytes;
      return;
    }
    const std::size_t take = end == std::string_view::npos ? room : std::min(end, room);
    partial_ += bytes.substr(0, take);
    bytes.remove_prefix(take);
    // When 4096 bytes and their line feed come in one chunk, this drops the line feed, so no empty
    // line follows.
    if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
    line(std::exchange(partial_, {}));
  }
}

void ServerOutput::line(std::string text) {
  print_(text);
  kept_.push_back(std::move(text));
  if (kept_.size() > kKeptLines) kept_.pop_front();
}

std::string ServerOutput::last_lines() const {
  std::string out;
  // Decoded only here: the kept lines are raw bytes, and a cut at kLineBytes can split a
  // character.
  for (const std::string& l : kept_) out += core::utf8::decode_lenient(l) + "\n";
  return out;
}

}  // namespace tavik::cmd::daemon
