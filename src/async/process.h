// Small process functions of the runtime: the two clocks and the immediate exit.
#pragma once

#include <cstdint>

namespace async {

// Milliseconds since the Unix epoch (seconds × 1000 + microseconds ÷ 1000): the wall clock, for
// time stamps.
std::int64_t now();

// Milliseconds on a clock that never steps, with an arbitrary zero: for deadlines and measured
// durations, which a change of the wall clock must neither stretch nor cut short.
std::int64_t monotonic_now();

// Ends the process at once with the status, through the platform's exit call; no coroutine,
// descriptor or loop clean-up runs.
[[noreturn]] void exit(int status);

}  // namespace async
