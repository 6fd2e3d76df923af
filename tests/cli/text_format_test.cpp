// JSON strings, base64, times and the topic type of a metastring, as dump and info print them.
#include <gtest/gtest.h>

#include <cstring>

#include "text_format.h"

namespace rnr::cli {
namespace {

TEST(CliTextFormat, JsonStringEscapesAndRepairsBytes) {
  struct Case { std::string in; std::string out; } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {std::string("nul\0esc\x1b", 8), "\"nul\\u0000esc\\u001b\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
      {"overlong\xc0\xaf", "\"overlong\\ufffd\\ufffd\""},
      {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto &c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(CliTextFormat, Base64MatchesTheStandardVectors) {
  // Lengths 0 to 6 meet every remainder of a division by three: one byte left over pads with two
  // equals signs, two bytes with one.
  struct Case { const char *in; const char *out; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto &c : cases) {
    EXPECT_EQ(Base64(reinterpret_cast<const uint8_t *>(c.in), std::strlen(c.in)), c.out) << c.in;
  }
  // The 24 bits split into 63, 63, 56 and 0, hence //4A.
  const uint8_t high[] = {0xff, 0xfe, 0x00};
  EXPECT_EQ(Base64(high, 3), "//4A");
}

TEST(CliTextFormat, TimesAndPrintableText) {
  EXPECT_EQ(IsoTimeUtc(0), "1970-01-01T00:00:00.000000000Z");
  EXPECT_EQ(IsoTimeUtc(1714571109123456789), "2024-05-01T13:45:09.123456789Z");
  // Seconds round down before 1970: -1 ns is second -1 plus 999999999 ns.
  EXPECT_EQ(IsoTimeUtc(-1), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(Seconds(2950000000), "2.950 s");
  EXPECT_EQ(Clock(3723000000000), "01:02:03");
  EXPECT_EQ(Printable("ok\x1b[2Jx"), "ok\\x1b[2Jx");
  // C1 controls in UTF-8 (here CSI, U+009B) are escaped; other text beyond ASCII is kept.
  EXPECT_EQ(Printable("a\xc2\x9b" "2Jb"), "a\\u009b2Jb");
  // c4 81 contains a byte in 80..9f yet is U+0101, so the check must decode the character first.
  EXPECT_EQ(Printable("\xc4\x81 \xc3\xa9 \xc2\xa0"), "\xc4\x81 \xc3\xa9 \xc2\xa0");
}

TEST(CliTextFormat, TopicTypeNameFindsTheAnnotatedType) {
  // Only modules still open at the annotation join the name: b has closed before Y, hence a::Y.
  // Annotations inside comments do not count, and text with no complete annotated type gives an
  // empty string.
  struct Case { const char *idl; const char *name; } cases[] = {
      {"@topic struct Plain { long x; };", "Plain"},
      {"module rnrtest { struct Inner { long a; }; @final @topic struct Keyed { @key long id; Inner i; }; };",
       "rnrtest::Keyed"},
      {"module a { module b { struct X { long v; }; }; @topic struct Y { a::b::X x; }; };", "a::Y"},
      {"// comment @topic struct Wrong {};\nmodule m { /* @topic struct Nope */ @topic(platform=\"*\") union U switch (long) { case 1: long v; }; };",
       "m::U"},
      {"struct NoTopic { long x; };", ""},
      {"", ""},
      {"module broken { @topic", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(TopicTypeName(c.idl), c.name) << c.idl;
}

}  // namespace
}  // namespace rnr::cli
