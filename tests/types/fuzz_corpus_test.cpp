// The fuzz targets' functions over the seed corpus and over every input that ever made a fuzzer
// fail (fuzz/regressions): each must run to its end without a fault (the targets abort on a
// broken invariant, and the tests run under the same build as the library).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cyclone_samples.h"
#include "fuzz_targets.h"
#include "payload_builder.h"
#include "test_samples.h"

namespace rnr::test::types {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `target` over every file under `dir`; returns how many there were.
size_t RunOver(const fs::path &dir, int (*target)(const uint8_t *, size_t)) {
  size_t count = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::vector<uint8_t> data = ReadFile(entry.path());
    SCOPED_TRACE(entry.path().string());
    target(data.data(), data.size());
    ++count;
  }
  return count;
}

const dds_topic_descriptor_t *const kCycloneTypes[] = {&Rnr_Test_Everything_desc, &Rnr_Test_Appendable_desc,
                                                       &Rnr_Test_Mutable_desc, &Rnr_Test_NestedKey_desc};

TEST(FuzzCorpus, TheDecodeTargetsMetastringsAreThoseOfTheTestTypes) {
  ASSERT_GE(RnrFuzzMetastringCount(), std::size(kCycloneTypes));
  for (size_t i = 0; i < std::size(kCycloneTypes); ++i)
    EXPECT_EQ(RnrFuzzMetastring(i), MetastringOf(kCycloneTypes[i])) << kCycloneTypes[i]->m_typename;
  for (size_t i = 0; i < RnrFuzzMetastringCount(); ++i) {
    Meta meta(RnrFuzzMetastring(i));
    EXPECT_TRUE(meta) << i;
  }
}

TEST(FuzzCorpus, EverySeedAndEveryPastFailureRunsCleanly) {
  fs::path root(RNR_FUZZ_CORPUS);
  EXPECT_GT(RunOver(root / "parse", RnrFuzzParse), 10u);
  EXPECT_GT(RunOver(root / "decode", RnrFuzzDecode), 10u);
  RunOver(root.parent_path() / "regressions" / "parse", RnrFuzzParse);
  RunOver(root.parent_path() / "regressions" / "decode", RnrFuzzDecode);
}

// Writes the seed corpus; run by hand when the test types change:
//   types_test --gtest_also_run_disabled_tests --gtest_filter='*WriteSeedCorpus'
TEST(FuzzCorpus, DISABLED_WriteSeedCorpus) {
  fs::path root(RNR_FUZZ_CORPUS);
  fs::create_directories(root / "parse");
  fs::create_directories(root / "decode");
  auto write = [](const fs::path &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  };
  auto text = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  auto file_name = [](std::string name) {
    for (char &c : name)
      if (c == ':') c = '_';
    return name;
  };
  const dds_topic_descriptor_t *all[] = {&Rnr_Test_Everything_desc, &Rnr_Test_Primitives_desc, &Rnr_Test_Appendable_desc,
                                         &Rnr_Test_Mutable_desc, &Rnr_Test_NestedKey_desc, &Rnr_Test_SmallKey_desc};
  for (const auto *d : all) write(root / "parse" / file_name(std::string("cyclone-") + d->m_typename + ".idl"), text(MetastringOf(d)));
  for (size_t i = 0; i < RnrFuzzMetastringCount(); ++i)
    write(root / "parse" / ("builtin-" + std::to_string(i) + ".idl"), text(RnrFuzzMetastring(i)));
  write(root / "parse" / "other-hands.idl", text(R"(#pragma once
module A { const long N = 2 * 2; typedef sequence<long, N> Seq, Other[N - 1];
  module _B { enum _enum { _a, b }; const _enum E = b; };
  struct Node; @final struct Node { long v; sequence<Node> kids; };
  @extensibility(MUTABLE) @topic struct S : Node { @key(TRUE) ::A::_B::_enum _long; Seq a, b[N]; Other c; string<N + 1> s;
    @key(FALSE) int64 x; uint16 y; @autoid(SEQUENTIAL) uint8 z; };
  union U switch (char) { case 'a': case '\x42': long x; case '\n': default: boolean y; };
};
)"));

  const void *samples[] = {&EverythingSample(), &AppendableSample(), &MutableSample(), &NestedKeySample(1)};
  for (size_t i = 0; i < std::size(kCycloneTypes); ++i)
    for (int version : {1, 2})
      for (Order order : {Order::Little, Order::Big}) {
        std::vector<uint8_t> bytes = Serialize(kCycloneTypes[i], samples[i], version, order);
        if (bytes.empty() || (version == 1 && i > 0 && i < 3)) continue;  // Cyclone writes those in XCDR2 only
        bytes.insert(bytes.begin(), static_cast<uint8_t>(i));
        write(root / "decode" /
                  file_name(std::string("cyclone-") + kCycloneTypes[i]->m_typename + "-xcdr" + std::to_string(version) +
                            (order == Order::Little ? "-le" : "-be")),
              bytes);
      }
  // Index 4: wide characters, long double and an optional member of a final type.
  for (int version : {1, 2})
    for (bool big : {false, true}) {
      PayloadBuilder b(static_cast<uint16_t>((version == 1 ? 0x0000 : 0x0006) | (big ? 0 : 1)), big, version == 1 ? 8 : 4);
      b.U16(0x00e9);
      b.U32(version == 1 ? 2 : 4);
      b.U16('a');
      b.U16(0xd83d);
      b.Align(8);
      b.U64Raw(big ? 0x3fff800000000000ull : 0);
      b.U64Raw(big ? 0 : 0x3fff800000000000ull);
      b.U32(1);
      b.U16('x');
      b.U32(version == 1 ? 1 : 2);
      b.U16('y');
      if (version == 1) {
        b.Param(5, [](PayloadBuilder &p) { p.U32(7); });
      } else {
        b.U8(1);
        b.U32(7);
      }
      std::vector<uint8_t> bytes = b.bytes();
      bytes.insert(bytes.begin(), 4);
      write(root / "decode" / ("wide-xcdr" + std::to_string(version) + (big ? "-be" : "-le")), bytes);
    }
  // Index 5: the same mutable type as an XCDR1 parameter list and as XCDR2.
  {
    PayloadBuilder b(0x0003, false);
    b.Param(10, [](PayloadBuilder &p) { p.U32(7); });
    b.Param(11, [](PayloadBuilder &p) { p.F64(2.5); });
    b.ExtendedParam(12, [](PayloadBuilder &p) {
      p.Param(3, [](PayloadBuilder &q) { q.U32(5); });
      p.Param(4, [](PayloadBuilder &q) { q.Str("hi"); });
      p.ListEnd();
    });
    b.Param(14, [](PayloadBuilder &p) {
      p.Param(0, [](PayloadBuilder &q) { q.U32(1); });
      p.Param(1, [](PayloadBuilder &q) { q.Str("s"); });
    });
    b.Param(16, [](PayloadBuilder &p) {
      p.U32(1);
      p.U32(1);
      p.U32(2);
      p.U32(0);
    });
    b.Param(17, [](PayloadBuilder &p) { p.U64(0x8000000000000001ull); });
    b.ListEnd();
    std::vector<uint8_t> bytes = b.bytes();
    bytes.insert(bytes.begin(), 5);
    write(root / "decode" / "mutable-xcdr1-le", bytes);
  }
  {
    PayloadBuilder b(0x000b, false, 4);
    b.U32(0);  // DHEADER, patched below
    b.U32(0x2000000a);  // EMHEADER: key, 4 bytes
    b.U32(7);
    b.U32(0x3000000b);  // reading, 8 bytes
    b.F64(2.5);
    b.U32(0x4000000e);  // mu, NEXTINT length
    b.U32(22);
    b.U32(18);  // DHEADER of the union
    b.U32(0x20000000);
    b.U32(1);
    b.U32(0x50000001);  // LC 5: the string's own length is the NEXTINT
    b.Str("s");
    std::vector<uint8_t> bytes = b.bytes();
    uint32_t body = static_cast<uint32_t>(bytes.size() - 8);
    std::memcpy(&bytes[4], &body, 4);
    bytes.insert(bytes.begin(), 5);
    write(root / "decode" / "mutable-xcdr2-le", bytes);
  }
}

}  // namespace
}  // namespace rnr::test::types
