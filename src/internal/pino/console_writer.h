// The one writer of log lines on standard output.
//
// A line is handed over without waiting and written, in the order the lines came, by a thread
// of its own with blocking writes. A reader of standard output that stops reading (a paused
// terminal, a pipe nobody drains) therefore holds only that thread, never the event loop; the
// lines wait in memory meanwhile. A line the system refuses (the reader is gone) is dropped,
// since a log line has nowhere else to go. Lines still waiting when the process ends normally
// are written before it ends.
#pragma once

#include <string>

namespace tavik::internal::pino {

// Queues one line (its newline included) for standard output. Never blocks on the output.
void write_console_line(std::string line);

// Returns once every line queued so far has been written or dropped. For tests and for a
// program about to end; it blocks the calling thread as long as the reader is stopped.
void flush_console();

}  // namespace tavik::internal::pino
