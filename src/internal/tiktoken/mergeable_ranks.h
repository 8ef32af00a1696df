// The published cl100k_base rank file, carried inside the program.
//
// The text is assembled into the binary from third_party/cl100k_base, whose SHA-256 the build
// checks, so nothing is read from disk at run time and the bytes are those of the published
// file: 100,256 lines of base64 token bytes, a blank and the decimal rank, each line ended by
// a line feed.
#pragma once

#include <string_view>

namespace tavik::internal::tiktoken {

// The whole rank text; a view of static storage, valid for the life of the process.
std::string_view cl100k_base_mergeable_ranks();

}  // namespace tavik::internal::tiktoken
