// Decoding: samples serialized by Cyclone itself in XCDR1 and XCDR2, in both byte orders, decode
// to JSON that holds the values written, member for member; forms Cyclone does not write
// (XCDR1 parameter lists, wide characters, long double) are built byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include <dds/ddsi/ddsi_cdrstream.h>

#include "cyclone_samples.h"
#include "payload_builder.h"
#include "test_samples.h"

namespace rnr::test::types {
namespace {

// The sample is reached through a function, so it is fetched when the test runs and not while the
// table is initialized.
struct CycloneCase {
  const char *name;
  const dds_topic_descriptor_t *desc;
  const void *(*sample)();
  const char *json;
};

const CycloneCase kCycloneCases[] = {
    {"Everything", &Rnr_Test_Everything_desc, [] { return static_cast<const void *>(&EverythingSample()); }, kEverythingJson},
    {"Primitives", &Rnr_Test_Primitives_desc, [] { return static_cast<const void *>(&PrimitivesSample()); }, kPrimitivesJson},
    {"Appendable", &Rnr_Test_Appendable_desc, [] { return static_cast<const void *>(&AppendableSample()); }, kAppendableJson},
    {"Mutable", &Rnr_Test_Mutable_desc, [] { return static_cast<const void *>(&MutableSample()); }, kMutableJson},
};

TEST(Decode, SamplesSerializedByCycloneDecodeToTheValuesWritten) {
  for (const CycloneCase &c : kCycloneCases) {
    Meta meta(MetastringOf(c.desc));
    ASSERT_TRUE(meta) << c.name;
    // Cyclone writes XCDR1 only for types that need nothing of XCDR2.
    int first = dds_stream_minimum_xcdr_version(c.desc->m_ops) == 2 ? 2 : 1;
    // A type that needs XCDR2 gives two payloads, the others four; all of them must show the same
    // JSON, since version and byte order may not change a value.
    for (int version = first; version <= 2; ++version)
      for (Order order : {Order::Little, Order::Big}) {
        std::vector<uint8_t> bytes = Serialize(c.desc, c.sample(), version, order);
        ASSERT_FALSE(bytes.empty()) << c.name;
        EXPECT_EQ(DecodeToJson(meta.get(), bytes), c.json)
            << c.name << " XCDR" << version << (order == Order::Little ? " little" : " big") << "-endian";
      }
  }
}

// A mutable type in XCDR1 travels as a parameter list; Cyclone does not write that form.
TEST(Decode, Xcdr1ParameterListDecodesInEitherByteOrderAndSkipsUnknownParameters) {
  // Members without @id take the number after the member before them: note is 4, reading 11,
  // detail 12 and details 13. The parameters below are written with these ids.
  Meta meta(R"(@mutable struct Detail { @id(3) long a; @optional string note; };
@topic @mutable struct M { @key @id(10) long key; @optional double reading; @optional Detail detail;
  sequence<Detail> details; };
)");
  ASSERT_TRUE(meta);
  for (bool big : {false, true}) {
    PayloadBuilder b(big ? 0x0002 : 0x0003, big);
    b.Param(99, [](PayloadBuilder &p) { p.U32(0xdeadbeef); });  // unknown to the reader: skipped
    // Sent ahead of the key on purpose: parameters are matched by id, so their order is free,
    // while the JSON keeps the order of declaration.
    b.Param(11, [](PayloadBuilder &p) { p.F64(2.5); });
    b.Param(10, [](PayloadBuilder &p) { p.U32(7); });
    // Extended parameter header (PID_EXTENDED) for the nested mutable struct.
    b.ExtendedParam(12, [](PayloadBuilder &p) {
      p.Param(3, [](PayloadBuilder &q) { q.U32(5); });
      p.Param(4, [](PayloadBuilder &q) { q.Str("hi"); });
      p.ListEnd();
    });
    // The sequence's count comes first, then the element as a parameter list with its own end
    // marker. Parameter 4 is left out, so the element's note shows as null.
    b.Param(13, [](PayloadBuilder &p) {
      p.U32(1);
      p.Param(3, [](PayloadBuilder &q) { q.U32(6); });
      p.ListEnd();
    });
    b.ListEnd();
    EXPECT_EQ(DecodeToJson(meta.get(), b.bytes()), R"({
  "key": 7,
  "reading": 2.5,
  "detail": {
    "a": 5,
    "note": "hi"
  },
  "details": [
    {
      "a": 6,
      "note": null
    }
  ]
})") << (big ? "big" : "little");
  }
}

// In a final type the plain members a and d stand directly in the stream, and just the optional
// ones get a parameter header. Ids count from 0 over all members, so b is 1 and c is 2.
TEST(Decode, Xcdr1OptionalMembersOfFinalTypesTravelAsParameters) {
  Meta meta("@topic @final struct S { long a; @optional long b; @optional double c; long d; };");
  ASSERT_TRUE(meta);
  PayloadBuilder b(0x0001, false);
  b.U32(1);
  b.Param(1, [](PayloadBuilder &p) { p.U32(2); });
  b.U16(2);  // absent: a parameter header of length 0
  b.U16(0);
  b.U32(4);
  EXPECT_EQ(DecodeToJson(meta.get(), b.bytes()), "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": null,\n  \"d\": 4\n}");
}

TEST(Decode, WideCharactersAndLongDoubleDecodeInBothVersions) {
  Meta meta("@topic @final struct W { wchar c; wstring s; long double q; sequence<wchar> cs; };");
  ASSERT_TRUE(meta);
  // U+00E9, then "a" U+1F600 (a surrogate pair) and a lone surrogate; 1.5 as binary128.
  const uint16_t text[] = {'a', 0xd83d, 0xde00, 0xdc00};
  // Binary128 in two halves: the exponent field 0x3fff stands for 2^0 and the highest fraction bit
  // adds one half, giving 1.5.
  const uint64_t q_hi = 0x3fff800000000000ull, q_lo = 0;
  const char *expected = "{\n  \"c\": \"\xc3\xa9\",\n  \"s\": \"a\xf0\x9f\x98\x80\\udc00\",\n  \"q\": 1.5,\n"
                         "  \"cs\": [\"x\"]\n}";
  for (int version : {1, 2})
    for (bool big : {false, true}) {
      uint16_t id = static_cast<uint16_t>((version == 1 ? 0x0000 : 0x0006) | (big ? 0 : 1));
      PayloadBuilder b(id, big);
      b.U16(0x00e9);
      // The text has four UTF-16 units, the surrogate pair counting as two, which makes 8 bytes.
      b.U32(version == 1 ? 4 : 8);  // XCDR1 counts characters, XCDR2 bytes
      for (uint16_t u : text) b.U16(u);
      // XCDR2 caps alignment at 4 bytes, whereas XCDR1 aligns the long double to 8.
      b.Align(version == 1 ? 8 : 4);
      // The two halves are placed by hand: the most significant one goes first in big-endian and
      // last in little-endian.
      if (big) {
        b.U64Raw(q_hi);
        b.U64Raw(q_lo);
      } else {
        b.U64Raw(q_lo);
        b.U64Raw(q_hi);
      }
      b.U32(1);
      b.U16('x');
      EXPECT_EQ(DecodeToJson(meta.get(), b.bytes()), expected) << "XCDR" << version << (big ? " big" : " little");
    }
}

// Appendable types grow at the end: a payload from an older writer lacks the new members (they
// show as null); one from a newer writer has more, which the DHEADER lets us skip.
TEST(Decode, AppendableTypesAcceptOlderAndNewerWriters) {
  // One payload plays both parts: it is too short for `newer`, which adds a double, and too long
  // for `older`, which has no label.
  std::vector<uint8_t> bytes = Serialize(&Rnr_Test_Item_desc, &AppendableSample().items._buffer[0], 2, Order::Little);
  Meta newer("@topic @appendable struct Item { long count; string label; double added; };");
  Meta older("@topic @appendable struct Item { long count; };");
  ASSERT_TRUE(newer && older);
  EXPECT_EQ(DecodeToJson(newer.get(), bytes), "{\n  \"count\": 1,\n  \"label\": \"one\",\n  \"added\": null\n}");
  EXPECT_EQ(DecodeToJson(older.get(), bytes), "{\n  \"count\": 1\n}");
}

TEST(Decode, StringsAreEscapedAndInvalidUtf8NeverPassesThrough) {
  Meta meta("@topic @final struct S { string s; };");
  ASSERT_TRUE(meta);
  struct Case {
    // A std::string, not a char pointer, so that a value can hold a NUL: the last case passes its
    // length, 3 + 1 + 6 = 10, because a plain literal would stop at the NUL.
    std::string raw;
    const char *json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad \xff end", "\"bad \\u00ff end\""},
      {"cut \xe2\x82", "\"cut \\u00e2\\u0082\""},
      {"overlong \xc0\xaf", "\"overlong \\u00c0\\u00af\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\u00ed\\u00a0\\u0080\""},
      {std::string("nul\0inside", 10), "\"nul\\u0000inside\""},
  };
  for (const Case &c : cases) {
    PayloadBuilder b(0x0007, false);
    b.Str(c.raw);
    EXPECT_EQ(DecodeToJson(meta.get(), b.bytes()), std::string("{\n  \"s\": ") + c.json + "\n}") << c.json;
  }
}

// A float is printed with the digits a float needs, not those of its double value: one third gives
// 0.33333334, against sixteen digits for the double. Negative zero keeps its sign. JSON has no
// number for infinity or NaN, hence the strings.
TEST(Decode, FloatingPointIsShortestRoundTripAndNonFiniteValuesAreStrings) {
  Meta meta("@topic @final struct F { float f; double d; };");
  ASSERT_TRUE(meta);
  struct Case {
    float f;
    double d;
    const char *json;
  } cases[] = {
      {1.0f / 3, 1.0 / 3, "{\n  \"f\": 0.33333334,\n  \"d\": 0.3333333333333333\n}"},
      {-0.0f, 1e21, "{\n  \"f\": -0,\n  \"d\": 1e+21\n}"},
      {__builtin_inff(), __builtin_nan(""), "{\n  \"f\": \"Infinity\",\n  \"d\": \"NaN\"\n}"},
  };
  for (const Case &c : cases) {
    PayloadBuilder b(0x0001, false);
    b.F32(c.f);
    b.F64(c.d);
    EXPECT_EQ(DecodeToJson(meta.get(), b.bytes()), c.json);
  }
}

TEST(Decode, UnionsShowTheSelectedMemberTheDefaultOrNullWhenNoCaseMatches) {
  Meta meta(R"(enum Color { RED, GREEN, BLUE };
@final union U switch (Color) { case RED: long r; case GREEN: string g; };
@topic @final struct S { U u; };
)");
  ASSERT_TRUE(meta);
  PayloadBuilder selected(0x0001, false);
  // Discriminator 0 is RED, which selects r; the next four bytes are its value.
  selected.U32(0);
  selected.U32(5);
  EXPECT_EQ(DecodeToJson(meta.get(), selected.bytes()), "{\n  \"u\": {\n    \"r\": 5\n  }\n}");
  PayloadBuilder none(0x0001, false);
  // BLUE is a valid enumerator, but no case names it and there is no default, so no member follows
  // the discriminator and the union shows as null.
  none.U32(2);
  EXPECT_EQ(DecodeToJson(meta.get(), none.bytes()), "{\n  \"u\": null\n}");

  Meta with_default(R"(@final union D switch (long) { case 1: long one; default: string other; };
@topic @final struct S { D d; };
)");
  ASSERT_TRUE(with_default);
  PayloadBuilder other(0x0001, false);
  // 77 matches no case label, so the default member is read, here a string.
  other.U32(77);
  other.Str("x");
  EXPECT_EQ(DecodeToJson(with_default.get(), other.bytes()), "{\n  \"d\": {\n    \"other\": \"x\"\n  }\n}");
}

// An unknown value must neither fail the decode nor get lost. An enum shows it as its number; a
// bitmask lists the names it knows and then the remaining bits as a value.
TEST(Decode, EnumValuesTheTypeDoesNotNameShowAsNumbers) {
  Meta meta("enum E { A, B }; @bit_bound(8) bitmask M { M0, M1 }; @topic @final struct S { E e; M m; };");
  ASSERT_TRUE(meta);
  PayloadBuilder b(0x0007, false);
  b.U32(7);
  // 0x82 is 0x80 + 0x02: bit 1 has the name M1, and bit 7 shows as 128. A bit bound of 8 makes the
  // mask a single byte on the wire.
  b.U8(0x82);  // M1 and the unnamed bit 7
  EXPECT_EQ(DecodeToJson(meta.get(), b.bytes()), "{\n  \"e\": 7,\n  \"m\": [\n    \"M1\",\n    128\n  ]\n}");
}

// DecodeToJson depends on this, since its callback keeps just the last text it was handed.
TEST(Decode, TheDumpHandsTheWholeTextToTheCallbackInOneCall) {
  Meta meta(MetastringOf(&Rnr_Test_Everything_desc));
  ASSERT_TRUE(meta);
  std::vector<uint8_t> bytes = Serialize(&Rnr_Test_Everything_desc, &EverythingSample(), 2, Order::Little);
  void *obj = nullptr;
  ASSERT_EQ(xcdr_deserialize(meta.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &obj), 0);
  struct Calls {
    int count = 0;
    std::string text;
  } calls;
  auto callback = [](void *ctx, const char *text, size_t len) {
    auto *c = static_cast<Calls *>(ctx);
    ++c->count;
    // Replaces earlier text, so a dump delivered in pieces would fail the text comparison as well
    // as the count.
    c->text.assign(text, len);
    return 1;
  };
  // Checks from here on are EXPECT, not ASSERT, so a failure still reaches cdr_free below.
  EXPECT_EQ(cdr_dump_data_v2(meta.get(), obj, callback, &calls, 3), 0);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.text, kEverythingJson);
  cdr_free(meta.get(), obj);
}

}  // namespace
}  // namespace rnr::test::types
