// The calendar's failures: a core::Failure whose message is the location of the failed
// check, " FAILED: " and what was wrong ("Invalid date", "Invalid time", ...).
#pragma once

#include <string_view>

namespace x::time {

[[noreturn]] void fail(std::string_view message, const char* file, int line);

}  // namespace x::time

#define X_TIME_FAIL(message) ::x::time::fail((message), __FILE_NAME__, __LINE__)
