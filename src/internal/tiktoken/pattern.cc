#include "internal/tiktoken/pattern.h"

namespace tavik::internal::tiktoken {

Pattern::Pattern(std::u16string_view source)
    : code_(pcre2::compile(source)), ascii_scanner_(source == kCl100kBasePattern) {}

}  // namespace tavik::internal::tiktoken
