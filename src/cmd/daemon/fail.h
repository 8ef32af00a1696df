// The daemon's failed checks: a core::Failure whose message is the check's place in the
// source, " FAILED: " and what was wrong.
#pragma once

#include <string_view>

namespace tavik::cmd::daemon {

[[noreturn]] void fail(std::string_view message, const char* file, int line);

}  // namespace tavik::cmd::daemon

#define DAEMON_FAIL(message) ::tavik::cmd::daemon::fail((message), __FILE_NAME__, __LINE__)
