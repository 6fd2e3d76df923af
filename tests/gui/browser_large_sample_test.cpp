// The record browser on large samples: the selected sample's text is made off the window's
// thread, long sequences show their first elements and how many more, Show all shows every
// element, a newer selection wins, and the export writes every element.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "browser_probe.h"
#include "gui_test_support.h"
#include "record_file_builder.h"
#include "test_support.h"

namespace rnr::test {
namespace {

const char kBigIdl[] = "@topic\nstruct Big {\n  sequence<octet> data;\n};\n";
const char kNumbersIdl[] = "@topic\nstruct Numbers {\n  sequence<long> n;\n};\n";
constexpr uint32_t kBigOctets = 64u << 20;

// XCDR1 little-endian: a sequence's count, then its elements.
std::vector<std::uint8_t> SequencePayload(uint32_t count, uint32_t element_size, uint32_t (*value)(uint32_t)) {
  std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x00, 0x00};
  bytes.resize(8 + static_cast<size_t>(count) * element_size);
  std::memcpy(bytes.data() + 4, &count, 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = value(i);
    std::memcpy(bytes.data() + 8 + static_cast<size_t>(i) * element_size, &v, element_size);
  }
  return bytes;
}

class BrowserLargeSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("large.sqlite3");
    RecordFileBuilder file(path);
    const std::uint32_t big = file.Topic("Big", "Big", kBigIdl);
    const std::uint32_t numbers = file.Topic("Numbers", "Numbers", kNumbersIdl);
    file.Sample(big, 1000000001, SequencePayload(kBigOctets, 1, [](uint32_t i) { return i % 251; }));
    file.Sample(numbers, 1000000002, SequencePayload(2500, 4, [](uint32_t i) { return i * 1000; }));
    browser.SetDataSource(OpenSource(path));
  }

  TempDir dir;
  std::string path;
  Browser browser;
};

// A 64 MiB octet sequence: the click returns at once with the detail busy, the window handles
// events meanwhile, then the first 1000 octets show with the count of the rest.
TEST_F(BrowserLargeSampleTest, ALargeSampleIsDecodedOffTheWindowsThreadAndShowsItsFirstElements) {
  browser.SendSelect(0);
  EXPECT_TRUE(browser.IsDecoding());
  EXPECT_TRUE(browser.BusyShown());
  EXPECT_EQ(browser.Text(), wxString("Decoding sample 1..."));
  bool handled = false, handledWhileDecoding = false;
  browser.CallAfter([&] {
    handled = true;
    handledWhileDecoding = browser.IsDecoding();
  });
  ASSERT_TRUE(browser.WaitForText());
  EXPECT_TRUE(handled && handledWhileDecoding);
  EXPECT_FALSE(browser.BusyShown());
  const wxString text = browser.Text();
  EXPECT_TRUE(text.StartsWith("{\n  \"data\": [0, 1, 2, 3, 4,")) << text.Left(200);
  EXPECT_TRUE(text.EndsWith(wxString::FromUTF8(", 245, 246, \"\u2026 67107864 more\"]\n}"))) << text.Right(200);
  EXPECT_TRUE(browser.ShowAllShown());
  EXPECT_EQ(browser.ShowAllLabel(), wxString("Show &all (67107864 more elements)"));
  // Every one of 64 million elements would hold the window for long: Show all asks first.
  wxTEST_DIALOG(browser.ClickShowAll(),
                ExpectMessage("Showing all of sample 1 adds 67107864 elements to the text: the window will not "
                              "answer for a long while as it lays them out. Export writes the whole sample to a file "
                              "instead, without holding the window.\n\nShow all the same?",
                              wxNO));
  EXPECT_EQ(browser.Text(), text);
}

TEST_F(BrowserLargeSampleTest, ShowAllAndTheExportGiveEveryElement) {
  browser.Select(1);
  EXPECT_TRUE(browser.Text().EndsWith(wxString::FromUTF8(", 999000, \"\u2026 1500 more\"]\n}")))
      << browser.Text().Right(200);
  ASSERT_TRUE(browser.ShowAllShown());
  browser.ClickShowAll();
  EXPECT_TRUE(browser.Text().EndsWith(", 2498000, 2499000]\n}")) << browser.Text().Right(200);
  EXPECT_FALSE(browser.Text().Contains("more"));
  EXPECT_FALSE(browser.ShowAllShown());

  browser.Check(1, true);
  const std::string exported = dir.File("numbers.jsonl");
  wxString error;
  ASSERT_TRUE(browser.ExportListed(exported, false, &error)) << error;
  std::string expected = "{\"id\":2,\"topic\":\"Numbers\",\"type\":\"Numbers\",\"timestamp\":1000000002,\"value\":{\"n\":[";
  for (int i = 0; i < 2500; ++i) expected += (i ? "," : "") + std::to_string(i * 1000);
  expected += "]}}\n";
  std::ifstream in(exported, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
}

// A click on another row while the large sample decodes: the later one is shown, and the earlier
// one's text never replaces it.
TEST_F(BrowserLargeSampleTest, ANewerSelectionSupersedesTheOneBeingDecoded) {
  browser.SendSelect(0);
  browser.Select(1);
  EXPECT_TRUE(browser.Text().StartsWith("{\n  \"n\": [0, 1000,")) << browser.Text().Left(100);
  for (int i = 0; i < 100; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(5);
  }
  EXPECT_TRUE(browser.Text().StartsWith("{\n  \"n\": [0, 1000,")) << browser.Text().Left(100);
}

}  // namespace
}  // namespace rnr::test
