/*
 * Checks the printed form of ids and the generator that makes them. A scripted source supplies
 * known 64-bit values, so exact texts can be expected and a failure can be placed between two
 * draws. One last test runs on the real random source and can therefore check only the pattern and
 * that the ids differ.
 */
#include "internal/uuid/uuid.h"

#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::internal::uuid {
namespace {

// Hands out fixed values, then fails.
class FixedSource : public Source {
 public:
  explicit FixedSource(std::vector<std::uint64_t> values) : values_(std::move(values)) {}
  std::uint64_t uint64() override {
    // Throws in place of a further value, which lets a test run the generator dry at a chosen
    // draw.
    if (next_ == values_.size()) throw std::runtime_error("source exhausted");
    return values_[next_++];
  }

 private:
  std::vector<std::uint64_t> values_;
  std::size_t next_ = 0;
};

TEST(Uuid, VersionAndVariantDigitsAreForced) {
  struct Case {
    int line;
    std::uint64_t r1, r2;
    std::string_view want;
  };
  // In the third row the low half starts with 0xFEDC; clearing its top digit gives 0x0EDC and
  // setting the variant gives 0x8EDC.
  const Case cases[] = {
      {__LINE__, 0, 0, "00000000-0000-4000-8000-000000000000"},
      {__LINE__, ~0ull, ~0ull, "ffffffff-ffff-4fff-8fff-ffffffffffff"},
      {__LINE__, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull,
       "01234567-89ab-4def-8edc-ba9876543210"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Generator gen = generator(std::make_shared<FixedSource>(std::vector{c.r1, c.r2}));
    const Uuid id = gen.v4();
    EXPECT_EQ(id.to_string(), c.want);
    EXPECT_EQ(id.to_json(), nlohmann::ordered_json(std::string(c.want)));
  }
}

TEST(Uuid, TextOfTheHalves) {
  EXPECT_EQ((Uuid{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull}).to_string(),
            "01234567-89ab-cdef-fedc-ba9876543210");
}

TEST(Uuid, SourceFailureMakesNoUuid) {
  // The first id uses 1 and 2. The second takes 3 for its high half and fails on the draw for its
  // low half.
  Generator gen = generator(std::make_shared<FixedSource>(std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(gen.v4().to_string(), "00000000-0000-4001-8000-000000000002");
  EXPECT_THROW(gen.v4(), std::runtime_error);
}

TEST(Uuid, FromTheRandomGenerator) {
  Generator gen = generator(std::make_shared<RandSource>(rand::chacha8()));
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-8[0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string text = gen.v4().to_string();
    // `regex_match` must cover the whole text, so extra characters at either end would fail too.
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tavik::internal::uuid
