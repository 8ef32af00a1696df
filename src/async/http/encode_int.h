// `encode_int`: the digits of a non-negative number in a base from 2 to 36, "0" to "9" then
// "a" to "z", without sign or leading zeros ("0" for 0). Chunk sizes and status codes are
// written with it.
#pragma once

#include <cstdint>
#include <string>

namespace async::http {

std::string encode_int(std::uint64_t n, unsigned base);

}  // namespace async::http
