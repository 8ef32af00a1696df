/*
 * Walks upward from the start number and returns the first port that passes two tests, the
 * caller's predicate and then a real attempt to listen. A failed attempt becomes a printed line
 * and the walk goes on.
 */
#include "cmd/daemon/ports.h"

#include <exception>
#include <string>
#include <vector>

#include "async/http/run_server.h"
#include "async/socket/addr.h"
#include "cmd/daemon/fail.h"
#include "core/error_forms.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::daemon {

std::int32_t find_available_port(std::int32_t start, const std::function<bool(std::int32_t)>& taken,
                                 const Print& print) {
  print("[INFO] Finding available port starting from " + std::to_string(start) + "...");
  // The end is exclusive: a start of 9000 tries 9000 to 9999.
  for (std::int32_t p = start; p < start + kPortSearchRange; ++p) {
    // A number that is no port ends the search with the parser's error.
    async::socket::Addr::parse("127.0.0.1:" + std::to_string(p));
    // Asked before the probe, because a reserved port may have no listener yet and would then look
    // free.
    if (taken(p)) {
      print("[DEBUG] Port " + std::to_string(p) + " is not available: taken by a task");
      continue;
    }
    try {
      for (const auto& listener : internal::exposure::listen_on_loopback(p)) listener->close();
      return p;
    } catch (...) {
      print("[DEBUG] Port " + std::to_string(p) +
            " is not available: " + core::error_text(std::current_exception()));
    }
  }
  DAEMON_FAIL("No available port found in range " + std::to_string(start) + " to " +
              std::to_string(start + kPortSearchRange));
}

}  // namespace tavik::cmd::daemon
