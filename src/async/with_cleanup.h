// `with_cleanup`: clean-up that awaits, run shielded from cancellation on every way out of a
// body, for what RAII cannot do (closing a connection, removing a temporary directory).
#pragma once

#include "async/internal/coroutine/with_cleanup.h"
