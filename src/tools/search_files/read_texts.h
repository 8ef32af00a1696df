// `read_texts`: the reader of a search's read-ahead, several small files in one worker job.
//
// A job each would cost the loop more than the reads themselves, and checking that a text is
// UTF-8 is work the loop need not do, so both happen on the worker: each file is opened without
// blocking, and read whole when it is a regular file of at most `kLargestText` bytes; its
// outcome is then `Text` (well-formed UTF-8) or `Nothing` (not text the search can read).
// Anything else (a failure of any call, another kind of file, a larger file) stays `Unread`,
// and the search reads that file the usual way at its turn, which fails or succeeds as it
// always has.
#pragma once

#include <cstddef>
#include <span>

#include "async/async.h"
#include "tools/search_files/read_ahead.h"

namespace tavik::tools::search_files {

// Larger files are read at their turn, one at a time, so that the texts read ahead stay small.
inline constexpr std::size_t kLargestText = 256 * 1024;

// Fills in each file's outcome and text. Raises only `Cancelled` (after the job has ended).
Async<void> read_texts(std::span<ReadAhead::File* const> files);

}  // namespace tavik::tools::search_files
