/*
 * Catches the signals just for the length of one wait.
 */
#include "async/signals.h"

namespace async {

Async<int> wait_for_signal(std::vector<int> signals) {
  SignalCatcher catcher(signals);
  co_return co_await catcher.next();
}

}  // namespace async
