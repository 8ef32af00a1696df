// The daemon: serves the browser page, starts one task server per project directory and
// relays the page's messages and event streams to them.
#include "internal/front_door/main.h"
#include "cmd/daemon/run.h"

int main() {
  return tavik::internal::front_door::run_main(tavik::cmd::daemon::run_daemon);
}
