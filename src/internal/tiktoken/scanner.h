// The pieces of a text under the cl100k_base split pattern, found without running the
// pattern.
//
// Matching the split pattern costs more than everything else in encoding together. Without
// UTF or UCP mode the pattern looks at one code unit at a time, and what it asks of a unit
// is only whether it is a letter (\p{L}), a number (\p{N}), white space (\s), or a case of one
// of the letters of the contractions; its alternatives then reduce to a few scans. The
// scanner asks the library those questions once for each of the 65,536 units, when it is
// built, and answers from its tables afterwards, so its pieces are the library's, with the
// library's Unicode data. The tests check the two against each other on every short text of
// a mixed alphabet and on long random texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::internal::tiktoken {

class Scanner {
 public:
  // The process's one scanner, built on first use. Raises pcre2::Pcre2Error if the library
  // refuses one of its one-class patterns, which it does not.
  static const Scanner& shared();

  // The end of the piece of `text` that starts at `start` (< text.size()).
  std::size_t piece_end(std::u16string_view text, std::size_t start) const;
  // The same of well-formed UTF-8 text, in bytes: the pieces are those of its UTF-16 form, in
  // which a character above U+FFFF is two units that are neither letter, number nor space. A
  // piece never ends inside a character.
  std::size_t piece_end(std::string_view text, std::size_t start) const;

 private:
  enum Class : std::uint8_t { kOther, kLetter, kNumber, kSpace };

  Scanner();

  Class class_of(char16_t u) const { return classes_[u]; }
  bool is(std::u16string_view t, std::size_t i, Class c) const {
    return i < t.size() && classes_[t[i]] == c;
  }
  std::size_t letters_end(std::u16string_view t, std::size_t i) const;

  // One character of UTF-8 text: its class (kOther above U+FFFF), its contraction letter and
  // its length in bytes (0 at the end of the text).
  struct Unit {
    Class k;
    char fold;
    std::size_t size;
    bool single;  // one UTF-16 unit
  };
  Unit unit_at(std::string_view t, std::size_t i) const;

  std::array<Class, 65536> classes_;
  // The contraction letter (one of s, d, m, t, l, v, r, e) that a unit matches ignoring case,
  // or 0.
  std::array<char, 65536> folds_;
};

}  // namespace tavik::internal::tiktoken
