/*
 * Runs the port search inside an event loop, against real loopback listeners and against
 * predicates that call ports taken, and checks both the result and the printed lines. A collector
 * takes the place of standard output, and a fixture holds two neighbouring ports for as long as it
 * lives. Where later checks would index missing lines or need ports that could not be held, a test
 * returns early.
 */
#include "cmd/daemon/ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/http/run_server.h"
#include "async/socket/addr.h"
#include "core/error.h"
#include "internal/exposure/exposure.h"
#include "testing/runtime/loop_check.h"

namespace tavik::cmd::daemon {
namespace {

using async::socket::TcpServerPtr;

// The function from `print` captures `this`, so the collector must outlive it and must not be
// moved meanwhile.
struct Lines {
  std::vector<std::string> lines;
  Print print() {
    return [this](const std::string& line) {
      lines.push_back(line);
    };
  }
};

// With this predicate no port counts as a task's, so the probe alone decides.
bool none(std::int32_t) {
  return false;
}

// Three consecutive ports of which the first two are held here, on both loopback addresses;
// the third was free a moment ago.
struct HeldPorts {
  std::int32_t first = 0;
  std::vector<TcpServerPtr> held;

  // Port 0 lets the system pick p, but p + 1 and p + 2 are free just by luck, hence up to 50
  // attempts. If none succeeds, `first` stays 0, which the test checks before it searches.
  HeldPorts() {
    for (int attempt = 0; attempt < 50 && held.empty(); ++attempt) {
      std::vector<TcpServerPtr> a = internal::exposure::listen_on_loopback(0);
      const std::int32_t p = a.front()->addr().port();
      try {
        std::vector<TcpServerPtr> b = internal::exposure::listen_on_loopback(p + 1);
        // Opened and closed at once: this shows that p + 2 can be bound and leaves it free for the
        // search to find.
        for (const auto& l : internal::exposure::listen_on_loopback(p + 2)) l->close();
        first = p;
        held = a;
        held.insert(held.end(), b.begin(), b.end());
        return;
      } catch (...) {
        for (const auto& l : a) l->close();
      }
    }
  }
  ~HeldPorts() {
    for (const auto& l : held) l->close();
  }
};

TEST(FindAvailablePort, PassesOverPortsInUseAndPortsOfTasks) {
  tavik_testing::run_loop([]() -> async::Async<void> {
    HeldPorts held;
    EXPECT_NE(held.first, 0);
    if (held.first == 0) co_return;
    Lines out;
    // With `first` at 40000, 40000 and 40001 are refused and 40002 is returned: one start line and
    // two refusals make three lines.
    EXPECT_EQ(find_available_port(held.first, none, out.print()), held.first + 2);
    EXPECT_EQ(out.lines.size(), 3u);
    if (out.lines.size() != 3u) co_return;
    EXPECT_EQ(out.lines[0],
              "[INFO] Finding available port starting from " + std::to_string(held.first) + "...");
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(out.lines[1 + i].starts_with("[DEBUG] Port " + std::to_string(held.first + i) +
                                               " is not available: OSError("))
          << out.lines[1 + i];
      EXPECT_NE(out.lines[1 + i].find("Address already in use"), std::string::npos);
    }

    // A port a task holds or is about to take is passed over without a probe.
    Lines skipped;
    const std::int32_t free_port = held.first + 2;
    // Compared with "greater than" because the port after `free_port` may be in use by another
    // program.
    EXPECT_GT(find_available_port(
                  free_port, [&](std::int32_t p) { return p == free_port; }, skipped.print()),
              free_port);
    EXPECT_GE(skipped.lines.size(), 2u);
    if (skipped.lines.size() < 2u) co_return;
    EXPECT_EQ(skipped.lines[1],
              "[DEBUG] Port " + std::to_string(free_port) + " is not available: taken by a task");
    co_return;
  });
}

TEST(FindAvailablePort, FailsAfterAThousandCandidates) {
  tavik_testing::run_loop([]() -> async::Async<void> {
    Lines out;
    try {
      find_available_port(
          9000, [](std::int32_t) { return true; }, out.print());
      ADD_FAILURE() << "no error";
    } catch (const core::Failure& e) {
      EXPECT_TRUE(e.message().ends_with(" FAILED: No available port found in range 9000 to 10000"))
          << e.message();
    }
    // One start line and 1000 candidates, so index 1 is port 9000 and index 1000 is port 9999.
    EXPECT_EQ(out.lines.size(), 1001u);
    if (out.lines.size() != 1001u) co_return;
    EXPECT_EQ(out.lines[1], "[DEBUG] Port 9000 is not available: taken by a task");
    EXPECT_EQ(out.lines[1000], "[DEBUG] Port 9999 is not available: taken by a task");
    co_return;
  });
}

TEST(FindAvailablePort, EndsAtTheFirstNumberThatIsNoPort) {
  tavik_testing::run_loop([]() -> async::Async<void> {
    Lines out;
    // Every valid port is called taken, so the walk goes on to 65536, where parsing fails. The
    // ports from 65000 to 65535 give 65535 - 65000 + 1 = 536 lines.
    EXPECT_THROW(find_available_port(
                     65000, [](std::int32_t) { return true; }, out.print()),
                 async::socket::InvalidAddr);
    // The start line, then one line per valid port.
    EXPECT_EQ(out.lines.size(), 1u + 536u);
    EXPECT_EQ(out.lines.back(), "[DEBUG] Port 65535 is not available: taken by a task");
    EXPECT_THROW(find_available_port(-1, none, out.print()), async::socket::InvalidAddr);
    co_return;
  });
}

}  // namespace
}  // namespace tavik::cmd::daemon
