// `ascii_to_string`: library text (error strings) made safe to show, byte by byte.
//
// Tab becomes the two characters "\t", CR "\r"; LF and 32 to 126 stay; every other byte becomes
// "\x" and its value in lower-case hexadecimal without leading zeros.
#pragma once

#include <string>
#include <string_view>

namespace async::internal::bytes_util {

std::string ascii_to_string(std::string_view bytes);

}  // namespace async::internal::bytes_util
