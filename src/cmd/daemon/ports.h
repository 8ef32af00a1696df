// Choosing the port of a new task's server.
//
// A port is free when the daemon's own tasks neither hold nor are about to take it and a
// probe can open listeners on it on the loopback addresses, where the task's server will
// listen. The probe closes them again at once; that the task's server gets the port
// afterwards is likely, not certain (another program may take it meanwhile; the server then
// fails and its exit is reported).
#pragma once

#include <cstdint>
#include <functional>

#include "cmd/daemon/print.h"

namespace tavik::cmd::daemon {

// How many ports one search tries.
inline constexpr std::int32_t kPortSearchRange = 1000;

// The first free port from `start` on, among `kPortSearchRange` candidates, each tried in
// ascending order. `taken` names the ports the daemon's tasks hold or reserve. Prints
// "[INFO] Finding available port starting from <start>..." and, for each port passed over,
// "[DEBUG] Port <p> is not available: " and why. Raises `InvalidAddr` at the first candidate
// above 65535, and the failure "No available port found in range <start> to <start + 1000>"
// when every candidate is unavailable.
std::int32_t find_available_port(std::int32_t start, const std::function<bool(std::int32_t)>& taken,
                                 const Print& print);

}  // namespace tavik::cmd::daemon
