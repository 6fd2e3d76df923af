// Malformed input: payloads and metastrings come from files and the network, so every fault
// gives the failure result, with the outputs left as they were, and nothing crashes, loops or
// allocates without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "cdr_meta.h"
#include "cyclone_samples.h"
#include "payload_builder.h"
#include "test_samples.h"

namespace rnr::test::types {
namespace {

// A recognisable non-null value that is compared but not dereferenced. It tells an output left
// alone from one that was set to null, which a null start value could not.
void *const kUntouched = reinterpret_cast<void *>(0x1234);

// True when decoding fails and leaves the output object as it was.
bool Rejected(const cdr_meta *meta, const std::vector<uint8_t> &bytes) {
  // Starting from the marker makes a failed decode prove two things: that no object was handed
  // out, and that the output was not cleared either.
  void *obj = kUntouched;
  int rc = xcdr_deserialize(meta, bytes.data(), static_cast<uint32_t>(bytes.size()), &obj);
  uint8_t hash[16];
  // Filling all 16 bytes with one value shows up a key hash that is written in part before the
  // fault is noticed.
  std::memset(hash, 0x5a, sizeof hash);
  // The structs in the fault table below declare no key, yet this call has to fail for them too. A
  // sound payload of such a type gives the zero hash, so the fault must be noticed before that
  // result is handed out.
  int key_rc = cdr_key_hash(meta, bytes.data(), static_cast<uint32_t>(bytes.size()), hash);
  bool hash_untouched = std::all_of(hash, hash + 16, [](uint8_t b) { return b == 0x5a; });
  // Reached with an object only when a payload that should be refused was decoded. The test then
  // fails without leaking, and the marker itself never gets to cdr_free.
  if (rc == 0 && obj != kUntouched) cdr_free(meta, obj);
  // The streamed text refuses it before it writes anything.
  const StreamedJson streamed = WriteJson(meta, bytes);
  // All three readers of a payload have to agree: the decoder, the key hash and the JSON writer.
  // Zero calls to the sink means that the fault was found before the first chunk went out, so a
  // consumer never holds half a text.
  return rc != 0 && obj == kUntouched && key_rc != 0 && hash_untouched && streamed.rc == CDR_JSON_NOT_DECODABLE &&
         streamed.calls == 0;
}

// The body is always little-endian, so the id has to be one of the little-endian encapsulations,
// which are the odd numbers. The builder's alignment limit stays at 8 for XCDR2 ids as well, so a
// U64 in such a body would be padded as in XCDR1.
std::vector<uint8_t> Built(uint16_t id, const std::function<void(PayloadBuilder &)> &body) {
  PayloadBuilder b(id, false);
  body(b);
  return b.bytes();
}

// Several counts are picked for what 32-bit arithmetic makes of them. 0x20000001 doubles of 8
// bytes are 0x100000008 bytes, which wraps to 8, just the one double that follows. 0x40000000
// longs and the 65536 by 65536 array both wrap to 0. Empty structs take no bytes, so the payload's
// size cannot limit their count and it needs a check of its own.
TEST(MalformedPayload, EveryFaultGivesTheFailureResult) {
  struct Case {
    const char *name;
    const char *metastring;
    // The whole payload with its four header bytes. Built cannot make fewer than four, so the
    // empty and the half header are written out. In the bound cases the values are well formed and
    // only the bound is broken: "abc" against string<2>, two longs against a limit of one.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no bytes", "struct S { long a; };", {}},
      {"half a header", "struct S { long a; };", {0x00, 0x01}},
      {"unknown encapsulation id 4", "struct S { long a; };", {0x00, 0x04, 0, 0, 1, 0, 0, 0}},
      {"unknown encapsulation id 0x0c", "struct S { long a; };", {0x00, 0x0c, 0, 0, 1, 0, 0, 0}},
      {"encapsulation id with a high byte", "struct S { long a; };", {0x01, 0x01, 0, 0, 1, 0, 0, 0}},
      {"string length past the end", "struct S { string s; };", Built(0x0007, [](PayloadBuilder &b) { b.U32(0xffffffff); })},
      {"string without its terminator", "struct S { string s; };",
       Built(0x0007, [](PayloadBuilder &b) { b.U32(2); b.U8('a'); b.U8('b'); })},
      {"string longer than its bound", "struct S { string<2> s; };", Built(0x0007, [](PayloadBuilder &b) { b.Str("abc"); })},
      {"sequence longer than its bound", "struct S { sequence<long, 1> s; };",
       Built(0x0007, [](PayloadBuilder &b) { b.U32(2); b.U32(1); b.U32(2); })},
      {"huge sequence count", "struct S { sequence<long> s; };", Built(0x0007, [](PayloadBuilder &b) { b.U32(0x40000000); b.U32(1); })},
      {"count times size overflows 32 bits", "struct S { sequence<double> s; };",
       Built(0x0001, [](PayloadBuilder &b) { b.U32(0x20000001); b.U64(1); })},
      {"huge count of empty structs", "struct E {}; struct S { sequence<E> s; };",
       Built(0x0007, [](PayloadBuilder &b) { b.U32(4); b.U32(0x7fffffff); })},
      {"huge array of empty structs", "struct E {}; struct S { E a[65536][65536]; };", Built(0x0007, [](PayloadBuilder &b) { b.U32(0); })},
      {"DHEADER past the end", "@appendable struct S { long a; };", Built(0x0009, [](PayloadBuilder &b) { b.U32(100); b.U32(1); })},
      {"EMHEADER member past the end", "@mutable struct S { long a; };",
       Built(0x000b, [](PayloadBuilder &b) { b.U32(12); b.U32(0x40000000); b.U32(1000); b.U32(1); })},
      {"parameter past the end", "@mutable struct S { long a; };",
       Built(0x0003, [](PayloadBuilder &b) { b.U16(0); b.U16(64); b.U32(1); })},
      {"extended parameter with a bad length", "@mutable struct S { long a; };",
       Built(0x0003, [](PayloadBuilder &b) { b.U16(0x3f01); b.U16(4); b.U32(0); })},
      {"nesting deeper than the cap", "struct N { sequence<N> kids; };", Built(0x0007, [](PayloadBuilder &b) {
         for (int i = 0; i < 200; ++i) {
           b.U32(8);  // DHEADER of the sequence of structs
           b.U32(1);
         }
       })},
  };
  for (const Case &c : cases) {
    Meta meta(c.metastring);
    // The type itself has to parse. Otherwise a refusal would come from the missing description
    // and say nothing about the payload.
    ASSERT_TRUE(meta) << c.name;
    EXPECT_TRUE(Rejected(meta.get(), c.bytes)) << c.name;
  }
}

// The sample takes the whole payload: what follows it may be the padding to the stream's largest
// alignment (8 bytes in XCDR1, 4 in XCDR2) and no more. More is a type smaller than the writer's,
// which would otherwise show the first bytes as a value and say nothing of the rest.
TEST(MalformedPayload, BytesBeyondTheSampleAndItsPaddingMeanTheTypeDoesNotFit) {
  struct Case {
    const char *name;
    const char *metastring;
    uint16_t encapsulation;
    // Counted without the four header bytes. A body of 15 leaves 7 bytes after the double and
    // decodes, while 16 leaves 8 and does not. In XCDR2 a body of 7 leaves 3 after the long and
    // decodes, while 8 leaves 4 and does not.
    size_t body_bytes;  // the sample, then zeros
    bool decodes;
  } cases[] = {
      {"XCDR1, the sample alone", "struct S { double only; };", 0x0001, 8, true},
      {"XCDR1, seven bytes of padding", "struct S { double only; };", 0x0001, 15, true},
      {"XCDR1, eight bytes more", "struct S { double only; };", 0x0001, 16, false},
      {"XCDR1, 64 bytes more (a type of 72 bytes)", "struct S { double only; };", 0x0001, 72, false},
      {"XCDR2, three bytes of padding", "struct S { long a; };", 0x0007, 7, true},
      {"XCDR2, four bytes more", "struct S { long a; };", 0x0007, 8, false},
      {"XCDR2 delimited, the rest of a newer writer's type inside the sample", "@appendable struct S { long a; };",
       0x0009, 12, true},
  };
  for (const Case &c : cases) {
    Meta meta(c.metastring);
    ASSERT_TRUE(meta) << c.name;
    std::vector<uint8_t> bytes = Built(c.encapsulation, [&](PayloadBuilder &b) {
      // The size of 8 covers the member and four bytes that the reader's type does not know. With
      // the size field itself that is the whole body of 12, so nothing is left over after the
      // sample.
      if (c.encapsulation == 0x0009) b.U32(8);  // DHEADER: the sample and what a newer type added
      b.U32(1);
    });
    // Only grows the payload, as each body_bytes is at least what was written above. For the
    // double this also supplies its upper four bytes, since the builder wrote just one 32-bit
    // word.
    bytes.resize(4 + c.body_bytes, 0);
    void *obj = nullptr;
    const int rc = xcdr_deserialize(meta.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &obj);
    EXPECT_EQ(rc == 0, c.decodes) << c.name;
    // The object must agree with the return code: present on success, still null on failure.
    EXPECT_EQ(obj != nullptr, c.decodes) << c.name;
    if (obj != nullptr) cdr_free(meta.get(), obj);
    EXPECT_EQ(WriteJson(meta.get(), bytes).rc, c.decodes ? CDR_JSON_OK : CDR_JSON_NOT_DECODABLE) << c.name;
  }
}

// Any cut of a valid payload short of its end is a fault: no prefix decodes.
TEST(MalformedPayload, EveryTruncationOfAValidPayloadIsRejected) {
  struct Case {
    const dds_topic_descriptor_t *desc;
    const void *sample;
    // The XCDR version to serialize in. The appendable and mutable types appear with 2 alone,
    // because Cyclone does not write them in XCDR1.
    int version;
  } cases[] = {
      {&Rnr_Test_Everything_desc, &EverythingSample(), 1}, {&Rnr_Test_Everything_desc, &EverythingSample(), 2},
      {&Rnr_Test_Appendable_desc, &AppendableSample(), 2}, {&Rnr_Test_Mutable_desc, &MutableSample(), 2},
  };
  for (const Case &c : cases) {
    Meta meta(MetastringOf(c.desc));
    ASSERT_TRUE(meta);
    for (Order order : {Order::Little, Order::Big}) {
      std::vector<uint8_t> bytes = Serialize(c.desc, c.sample, c.version, order);
      // The full payload must decode first, or the refusal of its prefixes would prove nothing.
      ASSERT_NE(DecodeToJson(meta.get(), bytes), "<decode failed>");
      // Runs from the empty payload to one byte short of the whole. A sample added here must not
      // end in padding: a cut that takes only padding away still decodes, and would be reported as
      // a failure.
      for (size_t n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, not the full buffer with a smaller length, so a read past the
        // cut cannot find the real data there.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_TRUE(Rejected(meta.get(), cut)) << c.desc->m_typename << " XCDR" << c.version << " cut at " << n;
      }
    }
  }
}

// Some texts sit just past a limit: position 4 where a bit bound of 4 allows 0 to 3, a bit bound
// of 33 for an enum, and the largest 64-bit integer plus 1. The stray character follows a complete
// struct, so the parser has to read on to the end of the text.
TEST(MalformedMetastring, BrokenIdlLeavesNoDescription) {
  std::string deep_sequence;
  for (int i = 0; i < 200; ++i) deep_sequence += "sequence<";
  deep_sequence += "long";
  // The space keeps neighbouring closing brackets from being read as the shift operator.
  for (int i = 0; i < 200; ++i) deep_sequence += "> ";
  std::string deep_modules;
  for (int i = 0; i < 200; ++i) deep_modules += "module m" + std::to_string(i) + " { ";
  // A parser that recurses once per sign would go 100,000 calls deep here. The count is even, so
  // the value would be 1, which is a valid dimension.
  std::string many_minus = "struct S { long a[" + std::string(100000, '-') + "1]; };";
  std::string deep_types = "struct T0 { long a; };";
  // Each struct holds the one before it, from T1 with T0 up to T99 with T98. Every name is defined
  // before its use, so the depth of the chain is what must be refused.
  for (int i = 1; i < 100; ++i) deep_types += "struct T" + std::to_string(i) + " { T" + std::to_string(i - 1) + " a; };";
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"no struct", "enum E { A };"},
      {"syntax error", "struct S { long a };"},
      {"unknown type", "struct S { Nope a; };"},
      {"unterminated comment", "struct S { long a; }; /* open"},
      {"unterminated struct", "struct S { long a;"},
      {"struct that contains itself", "struct S; struct S { long a; S again; };"},
      {"declared but never defined", "struct F; struct S { sequence<F> f; };"},
      {"member declared twice", "struct S { long a; short a; };"},
      {"member id used twice", "@mutable struct S { @id(1) long a; @id(1) long b; };"},
      {"discriminator of a floating type", "union U switch (double) { case 1: long a; }; struct S { U u; };"},
      {"case label used twice", "union U switch (long) { case 1: long a; case 1: long b; }; struct S { U u; };"},
      {"bitmask flag past its bit bound", "@bit_bound(4) bitmask B { @position(4) X }; struct S { B b; };"},
      {"enum bit bound too large", "@bit_bound(33) enum E { A }; struct S { E e; };"},
      {"array dimension 0", "struct S { long a[0]; };"},
      {"constant that overflows", "const long long N = 9223372036854775807 + 1; struct S { long a[N]; };"},
      {"map", "struct S { map<long, long> m; };"},
      {"interface", "interface I { void f(); };"},
      {"sequences nested too deeply", "struct S { " + deep_sequence + " s; };"},
      {"modules nested too deeply", deep_modules},
      {"types nested too deeply", deep_types},
      {"an expression nested too deeply", many_minus},
      {"stray character", "struct S { long a; }; $"},
      {"bad escape in a character literal", "union U switch (char) { case '\\q': long a; }; struct S { U u; };"},
      {"a base that is not a struct", "enum E { A }; struct S : E { long a; };"},
  };
  for (const Case &c : cases) {
    // Unlike the decoder, cdr_parse has to overwrite its output on failure. Starting from the
    // marker proves that the null was written.
    cdr_meta *meta = reinterpret_cast<cdr_meta *>(kUntouched);
    EXPECT_NE(cdr_parse(&meta, c.text.c_str()), 0) << c.name;
    EXPECT_EQ(meta, nullptr) << c.name;
    cdr_free_meta(meta);
  }
  cdr_meta *meta = reinterpret_cast<cdr_meta *>(kUntouched);
  EXPECT_NE(cdr_parse(&meta, nullptr), 0);
  EXPECT_EQ(meta, nullptr);
}

TEST(MalformedCall, MissingArgumentsGiveTheFailureResult) {
  Meta meta("struct S { long a; };");
  ASSERT_TRUE(meta);
  // A sound payload, the long 1 in little-endian XCDR1, so each refusal below comes from the
  // argument that is missing.
  std::vector<uint8_t> bytes = {0x00, 0x01, 0, 0, 1, 0, 0, 0};
  void *obj = nullptr;
  EXPECT_NE(xcdr_deserialize(nullptr, bytes.data(), 8, &obj), 0);
  EXPECT_NE(xcdr_deserialize(meta.get(), nullptr, 8, &obj), 0);
  EXPECT_EQ(obj, nullptr);
  ASSERT_EQ(xcdr_deserialize(meta.get(), bytes.data(), 8, &obj), 0);
  // A sink that returns nonzero asks for more; returning 0 would stop the writing.
  auto keep = [](void *, const char *, size_t) { return 1; };
  EXPECT_NE(cdr_dump_data_v2(meta.get(), nullptr, keep, nullptr, 3), 0);
  EXPECT_NE(cdr_dump_data_v2(meta.get(), obj, nullptr, nullptr, 3), 0);
  // The last argument is checked as well: 1 is refused although the rest is in order, and the next
  // call passes with 3.
  EXPECT_NE(cdr_dump_data_v2(meta.get(), obj, keep, nullptr, 1), 0);
  EXPECT_EQ(cdr_dump_data_v2(meta.get(), obj, keep, nullptr, 3), 0);
  cdr_free(meta.get(), obj);
  cdr_free(meta.get(), nullptr);
  cdr_free_meta(nullptr);
  // A missing argument gives CDR_JSON_FAILED, which callers can tell from CDR_JSON_NOT_DECODABLE
  // for a faulty payload.
  EXPECT_EQ(cdr_write_json(nullptr, bytes.data(), 8, nullptr, keep, nullptr), CDR_JSON_FAILED);
  EXPECT_EQ(cdr_write_json(meta.get(), nullptr, 8, nullptr, keep, nullptr), CDR_JSON_FAILED);
  EXPECT_EQ(cdr_write_json(meta.get(), bytes.data(), 8, nullptr, nullptr, nullptr), CDR_JSON_FAILED);
  // The fourth argument and the sink's context may both be null, so the failures above are not due
  // to them.
  EXPECT_EQ(cdr_write_json(meta.get(), bytes.data(), 8, nullptr, keep, nullptr), CDR_JSON_OK);
}

}  // namespace
}  // namespace rnr::test::types
