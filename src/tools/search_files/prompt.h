// The guide to `search_files` that the system prompt carries: when to search by pattern and
// when to ask the toolchain for definitions, and how to word a definition query.
#pragma once

#include <string_view>

namespace tavik::tools::search_files {

// Markdown, every line ending with a line feed.
extern const std::string_view prompt;

}  // namespace tavik::tools::search_files
