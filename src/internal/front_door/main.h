// `run_main`: the `main` of both executables, around each one's own start-up.
//
// The TLS library is loaded first, before anything is read, so that a machine without a usable
// one stops at once with its one line (async/tls). Then `body` runs as the main coroutine of the
// process's event loop with the process's arguments after the program name. A failure of `body`
// is printed as its text, one line on standard output after every progress line printed so far,
// and the process exits with status 1. `body` returns the number of the signal that stopped it,
// if one did: the exit status is then 128 + that number, else 0.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"

namespace tavik::internal::front_door {

using MainBody = std::function<async::Async<std::optional<int>>(std::vector<std::string> args)>;

// The process's exit status.
int run_main(MainBody body);

}  // namespace tavik::internal::front_door
