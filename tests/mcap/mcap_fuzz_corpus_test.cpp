// The MCAP fuzz target's function over its seed corpus and over every input that ever made the
// fuzzer fail (fuzz/regressions/mcap): each must run to its end without a fault.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "fuzz_mcap_target.h"
#include "record_file_builder.h"
#include "test_support.h"

namespace rnr::test {
namespace {

namespace fs = std::filesystem;

// Runs the target over every file under `dir`; returns how many there were.
size_t RunOver(const fs::path &dir) {
  size_t count = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    RnrFuzzMcapRead(data.data(), data.size());
    ++count;
  }
  return count;
}

TEST(McapFuzzCorpus, EverySeedAndEveryPastFailureRunsCleanly) {
  const fs::path root(RNR_FUZZ_DIR);
  EXPECT_GE(RunOver(root / "corpus" / "mcap"), 4u);
  RunOver(root / "regressions" / "mcap");
  // Files of a few kilobytes that claim gigabytes get no more memory than their data yields.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak resident memory in KiB";
}

// Writes the seed corpus, small files of rnr convert with each compression; run by hand when the
// MCAP writer changes:
//   mcap_fuzz_corpus_test --gtest_also_run_disabled_tests --gtest_filter='*WriteSeedCorpus'
TEST(McapFuzzCorpus, DISABLED_WriteSeedCorpus) {
  TempDir dir;
  const std::string record = dir.File("seed.sqlite3");
  {
    RecordFileBuilder file(record);
    const uint32_t shape = file.Topic("Square", "geo::Shape",
                                      std::string("module geo {\n  @topic\n  struct Shape {\n    @key long id;\n"
                                                  "    sequence<octet> blob;\n  };\n};\n"),
                                      true);
    const uint32_t opaque = file.Topic("Opaque", "vendor::Blob");
    file.Writer(shape, "01020304 05060708 090a0b0c 00000102");
    file.Writer(opaque, "01020304 05060708 090a0b0c 00000203");
    for (int i = 0; i < 12; ++i) {
      file.Sample(i % 3 == 0 ? opaque : shape, 1714571109000000000 + i * 1000,
                  {0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(i), 0, 0, 0, 2, 0, 0, 0, 0xab, 0xcd});
    }
  }
  const fs::path corpus = fs::path(RNR_FUZZ_DIR) / "corpus" / "mcap";
  fs::create_directories(corpus);
  for (const char *compression : {"none", "zstd", "lz4"}) {
    const std::string out = (corpus / (std::string("rnr-convert-") + compression + ".mcap")).string();
    fs::remove(out);
    RunResult r = RunProgram(RNR_CLI_PATH, {"convert", record, "-o", out, "--compression", compression});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // The magic alone: the shortest file that looks like MCAP.
  std::ofstream(corpus / "empty-magic.mcap", std::ios::binary) << std::string("\x89MCAP0\r\n", 8);
}

}  // namespace
}  // namespace rnr::test
