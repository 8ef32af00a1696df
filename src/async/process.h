// Two small process functions of the runtime: the clock and the immediate exit.
#pragma once

#include <cstdint>

namespace async {

// Milliseconds since the Unix epoch (seconds × 1000 + microseconds ÷ 1000).
std::int64_t now();

// Ends the process at once with the status, through the platform's exit call; no coroutine,
// descriptor or loop clean-up runs.
[[noreturn]] void exit(int status);

}  // namespace async
