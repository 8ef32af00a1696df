// Random version-4 UUIDs and their text form.
//
// A Generator draws two 64-bit values from its Source for every UUID and forces the version
// digit to 4 and the variant digit to 8 (the four top bits of the low half are replaced), so
// the text always reads xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx, lowercase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/rand/rand.h"

namespace tavik::internal::uuid {

struct Uuid {
  std::uint64_t high = 0;  // the first sixteen hexadecimal digits
  std::uint64_t low = 0;   // the last sixteen

  // Lowercase 8-4-4-4-12 hexadecimal, 36 characters.
  std::string to_string() const;
  // The text form as a JSON string.
  nlohmann::ordered_json to_json() const { return to_string(); }

  // Equal when both halves are.
  friend bool operator==(const Uuid& a, const Uuid& b) = default;
  // Feeds the high half, then the low half, into `seed`, so that values differing in either
  // half hash apart.
  std::size_t hash_combine(std::size_t seed) const {
    seed = combine(seed, high);
    return combine(seed, low);
  }

 private:
  static std::size_t combine(std::size_t seed, std::uint64_t half) {
    return seed ^
           (std::hash<std::uint64_t>()(half) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};

// The hash of a `Uuid` as a map key.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const { return id.hash_combine(0); }
};

// Where the random bits come from. uint64() may raise; the generator passes that on.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t uint64() = 0;
};

// The program's random generator as a Source.
class RandSource : public Source {
 public:
  explicit RandSource(rand::Rand rand) : rand_(std::move(rand)) {}
  std::uint64_t uint64() override { return rand_.uint64(); }

 private:
  rand::Rand rand_;
};

class Generator {
 public:
  explicit Generator(std::shared_ptr<Source> source) : source_(std::move(source)) {}

  // A fresh version-4 UUID; raises what the source raises, and then makes none.
  Uuid v4();

 private:
  std::shared_ptr<Source> source_;
};

inline Generator generator(std::shared_ptr<Source> source) {
  return Generator(std::move(source));
}

}  // namespace tavik::internal::uuid
