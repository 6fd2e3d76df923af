// The JSON text written straight from a payload's bytes: long sequences and arrays cut to their
// first elements with a marker that says how many more, the text handed over in bounded chunks
// however long one string or sequence is, and a sink that stops the writing. (That the text equals
// the dump's for every sample of the other tests is checked where they decode: DecodeToJson.)
#include <gtest/gtest.h>

#include <string>

#include "cyclone_samples.h"
#include "payload_builder.h"

namespace rnr::test::types {
namespace {

std::vector<uint8_t> Built(uint16_t id, const std::function<void(PayloadBuilder &)> &body) {
  PayloadBuilder b(id, false);
  body(b);
  return b.bytes();
}

TEST(JsonStream, LongSequencesAndArraysShowTheirFirstElementsAndHowManyMore) {
  struct Case {
    const char *name;
    const char *metastring;
    std::vector<uint8_t> bytes;
    uint32_t max_elements;
    bool indented;
    const char *json;
    uint64_t left_out;
  } cases[] = {
      {"numbers", "struct S { sequence<long> s; };",
       Built(0x0007, [](PayloadBuilder &b) { b.U32(5); for (uint32_t i = 1; i <= 5; ++i) b.U32(i); }), 2, false,
       "{\"s\":[1,2,\"\xe2\x80\xa6 3 more\"]}", 3},
      {"as many as shown: no marker", "struct S { sequence<long> s; };",
       Built(0x0007, [](PayloadBuilder &b) { b.U32(2); b.U32(1); b.U32(2); }), 2, false, "{\"s\":[1,2]}", 0},
      {"0 shows all", "struct S { sequence<octet> s; };",
       Built(0x0007, [](PayloadBuilder &b) { b.U32(3); b.U8(7); b.U8(8); b.U8(9); }), 0, false, "{\"s\":[7,8,9]}", 0},
      {"structs, indented; the hidden ones are still checked and passed",
       "struct P { string n; }; struct S { sequence<P> s; long after; };",
       Built(0x0001, [](PayloadBuilder &b) { b.U32(3); b.Str("a"); b.Str("bb"); b.Str("ccc"); b.U32(42); }), 1, true,
       "{\n  \"s\": [\n    {\n      \"n\": \"a\"\n    },\n    \"\xe2\x80\xa6 2 more\"\n  ],\n  \"after\": 42\n}", 2},
      {"each dimension of an array", "struct S { short a[3][2]; };",
       Built(0x0001, [](PayloadBuilder &b) { for (uint16_t i = 1; i <= 6; ++i) b.U16(i); }), 1, false,
       "{\"a\":[[1,\"\xe2\x80\xa6 1 more\"],\"\xe2\x80\xa6 2 more\"]}", 3},
  };
  for (const Case &c : cases) {
    Meta meta(c.metastring);
    ASSERT_TRUE(meta) << c.name;
    const StreamedJson out = WriteJson(meta.get(), c.bytes, c.max_elements, c.indented);
    EXPECT_EQ(out.rc, CDR_JSON_OK) << c.name;
    EXPECT_EQ(out.text, c.json) << c.name;
    EXPECT_EQ(out.left_out, c.left_out) << c.name;
  }
  // A hidden element that does not fit is a fault like any other: nothing is written.
  Meta meta("struct S { sequence<string> s; };");
  const std::vector<uint8_t> bad = Built(0x0001, [](PayloadBuilder &b) { b.U32(2); b.Str("a"); b.U32(100); });
  const StreamedJson out = WriteJson(meta.get(), bad, 1);
  EXPECT_EQ(out.rc, CDR_JSON_NOT_DECODABLE);
  EXPECT_EQ(out.calls, 0u);
}

// A string of 300 kB (several chunks, with characters of two to four bytes and bytes that are no
// UTF-8 across every cut) and a sequence of 300,000 numbers: the text equals the dump's, and no
// chunk is much larger than 64 KiB (one piece of a string more at most).
TEST(JsonStream, LongValuesAreHandedOverInBoundedChunks) {
  std::string text;
  const std::string pieces[] = {"plain ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\x80\x80\x80\x80\x80", "\"\\\n"};
  for (size_t i = 0; text.size() < 300000; ++i) text += pieces[i % 7] + pieces[(i * 3) % 7];
  Meta meta("struct S { string s; sequence<unsigned long> n; };");
  ASSERT_TRUE(meta);
  const std::vector<uint8_t> bytes = Built(0x0001, [&](PayloadBuilder &b) {
    b.Str(text);
    b.U32(300000);
    for (uint32_t i = 0; i < 300000; ++i) b.U32(i * 7919u);
  });
  const std::string dumped = DecodeToJson(meta.get(), bytes);  // compares both forms with the dump
  ASSERT_NE(dumped, "<decode failed>");
  const StreamedJson out = WriteJson(meta.get(), bytes);
  EXPECT_GT(out.calls, 10u);
  EXPECT_LE(out.largest_call, 96u * 1024);
  EXPECT_EQ(out.text, Compacted(dumped));
}

TEST(JsonStream, ASinkThatAsksToStopEndsTheWriting) {
  Meta meta("struct S { sequence<long> s; };");
  ASSERT_TRUE(meta);
  const std::vector<uint8_t> bytes = Built(0x0001, [](PayloadBuilder &b) {
    b.U32(100000);
    for (uint32_t i = 0; i < 100000; ++i) b.U32(i);
  });
  int calls = 0;
  auto stop = [](void *context, const char *, size_t) {
    ++*static_cast<int *>(context);
    return 0;
  };
  EXPECT_EQ(cdr_write_json(meta.get(), bytes.data(), bytes.size(), nullptr, stop, &calls), CDR_JSON_STOPPED);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace rnr::test::types
