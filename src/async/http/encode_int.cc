/*
 * Collects digits from the low end by repeated division, then reverses them: 26 in base 16 gives
 * `a1`, then `1a`.
 */
#include "async/http/encode_int.h"

#include <algorithm>

namespace async::http {

std::string encode_int(std::uint64_t n, unsigned base) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.push_back(kDigits[n % base]);
    n /= base;
  } while (n != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace async::http
