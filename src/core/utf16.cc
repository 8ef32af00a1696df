#include "core/utf16.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/utf8.h"

namespace core::utf16 {

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  from_utf8(text, out);
  return out;
}

void from_utf8(std::string_view text, std::u16string& out) {
  // Never more units than bytes: a 4-byte sequence gives 2 units, an ill-formed subsequence
  // of at least one byte gives 1.
  out.resize(text.size());
  char16_t* w = out.data();
  std::size_t pos = 0;
  while (pos < text.size()) {
#ifdef __SSE2__
    // Sixteen ASCII bytes at a time: each widens to its own unit. Most text the program
    // converts (source lines) is ASCII throughout.
    if (pos + 16 <= text.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
      const int high = _mm_movemask_epi8(v);
      if (high == 0) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpackhi_epi8(v, zero));
        w += 16;
        pos += 16;
        continue;
      }
      // The ASCII bytes before the first other one, then that one's sequence below.
      for (int k = __builtin_ctz(static_cast<unsigned>(high)); k > 0; --k) {
        *w++ = static_cast<unsigned char>(text[pos++]);
      }
    }
#endif
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      *w++ = b;
      ++pos;
      continue;
    }
    const char32_t cp = utf8::next(text, pos);
    if (cp >= 0x10000) {
      *w++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *w++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *w++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::string to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = U'\uFFFD';
    }
    utf8::append(out, cp);
  }
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      ++n;
      continue;
    }
    n += utf8::next(text, pos) >= 0x10000 ? 2 : 1;
  }
  return n;
}

namespace {

// Maps a code point to a key whose order is UTF-16 code-unit order: supplementary code points
// (surrogate pairs, leading unit 0xD800..0xDBFF) sort below U+E000..U+FFFF.
std::uint32_t utf16_order_key(char32_t cp) {
  if (cp >= 0xE000 && cp <= 0xFFFF) return cp + 0x100000;
  return cp;
}

}  // namespace

int compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (x != y) return x < y ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    const std::uint32_t ka = utf16_order_key(utf8::next(a, i));
    const std::uint32_t kb = utf16_order_key(utf8::next(b, j));
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::size_t byte_offset(std::string_view text, std::size_t index) {
  std::size_t units = 0, pos = 0;
  while (pos < text.size() && units < index) {
    const std::size_t start = pos;
    const std::size_t width = utf8::next(text, pos) >= 0x10000 ? 2 : 1;
    if (units + width > index) return start;
    units += width;
  }
  return pos;
}

}  // namespace core::utf16
