/*
 * Checks conversions of `Data`: which bytes the forms yield, whether the byte forms share the
 * caller's storage, and how `text()` treats bytes that are not plain ASCII. The values are built
 * in place and compared directly, so no coroutine runs here.
 */
#include "async/io/data.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace async::io {
namespace {

TEST(DataTest, FormsGiveTheirBytes) {
  struct Case {
    // Filled from `__LINE__`, so a failure trace names the table row rather than the shared loop.
    int line;
    Data data;
    Data::Form form;
    std::string bytes;
  };
  Bytes whole(std::string("0123456789"));
  const Case cases[] = {
      {__LINE__, Data(whole), Data::Form::Bytes, "0123456789"},
      {__LINE__, Data(BytesView(whole, 5, 9)), Data::Form::BytesView, "5678"},
      {__LINE__, Data("caf\xc3\xa9"), Data::Form::String, "caf\xc3\xa9"},
      {__LINE__, Data(std::string()), Data::Form::String, ""},
      {__LINE__, Data(nlohmann::ordered_json{{"a", 1}}), Data::Form::Json, "{\"a\":1}"},
      {__LINE__, Data(nlohmann::ordered_json{{"b", {1, "x"}}, {"a", nullptr}}), Data::Form::Json,
       "{\"b\":[1,\"x\"],\"a\":null}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.data.form(), c.form);
    EXPECT_EQ(c.data.to_bytes().view(), c.bytes);
    EXPECT_EQ(c.data.to_bytesview().view(), c.bytes);
    EXPECT_EQ(c.data.binary().view(), c.bytes);
  }
}

TEST(DataTest, ByteFormsDoNotCopy) {
  Bytes whole(std::string("0123456789"));
  EXPECT_EQ(Data(whole).to_bytes().data(), whole.data());
  EXPECT_EQ(Data(whole).to_bytesview().view().data(), whole.data());
  BytesView part(whole, 5, 9);
  BytesView again = Data(part).to_bytesview();
  // Compares addresses, not content: a copied view would hold equal bytes at another place.
  EXPECT_EQ(again.view().data(), whole.data() + 5);
  EXPECT_EQ(again.start(), 5u);
}

TEST(DataTest, TextDecodesStrictlyAndKeepsTheByteOrderMark) {
  // The literal is split because `a` is a hex digit and would otherwise extend the `\xbf` escape.
  EXPECT_EQ(Data(Bytes("\xef\xbb\xbf"
                       "a"))
                .text(),
            "\xef\xbb\xbf"
            "a");
  EXPECT_EQ(Data(nlohmann::ordered_json{{"k", 2}}).text(), "{\"k\":2}");
  EXPECT_THROW(Data(Bytes("\xff")).text(), core::utf8::Malformed);
  // The view covers `k` and a lone lead byte, a sequence cut short by the end.
  EXPECT_THROW(Data(BytesView(Bytes("ok\xc3"), 1, 3)).text(), core::utf8::Malformed);
}

}  // namespace
}  // namespace async::io
