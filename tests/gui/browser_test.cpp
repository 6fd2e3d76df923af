// The record browser on hand-made record files.
#include <gtest/gtest.h>

#include "browser_probe.h"
#include "gui_test_support.h"
#include "sqlite_data_source.h"
#include "test_support.h"

namespace rnr::test {
namespace {

const char kPointIdl[] = "module demo {\n  @topic\n  struct Point {\n    long x;\n    long y;\n  };\n};\n";

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("browse.sqlite3");
    RecordFileBuilder file(path);
    std::uint32_t p1 = file.Topic("p1", "demo::Point", kPointIdl);
    std::uint32_t p2 = file.Topic("p2", "demo::Point", kPointIdl);
    std::uint32_t none = file.Topic("none", "N");
    std::uint32_t bad = file.Topic("bad", "B", "struct {{{");
    // XCDR1 little endian: x = 7, y = -2 (and x = 9 for the second topic).
    file.Sample(p1, 1000000001, {0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff});
    file.Sample(p2, 1000000002, {0x00, 0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff});
    file.Sample(p1, 1000000003, {0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff});
    file.Sample(none, 1000000004, {0x00, 0x01, 0x00, 0x00});
    file.Sample(bad, 1000000005, {0x00, 0x01, 0x00, 0x00});
    browser.SetDataSource(OpenSource(path));
  }

  TempDir dir;
  std::string path;
  Browser browser;
};

TEST_F(BrowserTest, ListsEveryTopicAndSampleThenFiltersByCheckedTopics) {
  ASSERT_EQ(browser.Topics()->GetCount(), 4u);
  EXPECT_EQ(browser.Topics()->GetString(0), wxString("p1(demo::Point)"));
  EXPECT_EQ(browser.Topics()->GetString(3), wxString("bad(B)"));
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 5"));
  ASSERT_EQ(browser.Rows(), 5u);
  EXPECT_EQ(browser.Cell(1, 0), wxString("2"));
  EXPECT_EQ(browser.Cell(1, 1), wxString("p2"));
  EXPECT_EQ(browser.Cell(1, 2), wxString("demo::Point"));

  browser.Check(0, true);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 2"));
  EXPECT_EQ(browser.Cell(1, 0), wxString("3"));
  browser.Check(2, true);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 3"));
  browser.Check(0, false);
  browser.Check(2, false);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 5"));
}

TEST_F(BrowserTest, DecodesASelectedSampleAndParsesASharedMetastringOnce) {
  browser.Select(0);
  EXPECT_EQ(browser.Timestamp(), wxString("1000000001"));
  EXPECT_TRUE(browser.Text().Contains("\"x\"")) << browser.Text();
  EXPECT_TRUE(browser.Text().Contains("7"));
  EXPECT_TRUE(browser.Text().Contains("-2"));
  browser.Select(1);
  EXPECT_EQ(browser.Timestamp(), wxString("1000000002"));
  EXPECT_TRUE(browser.Text().Contains("9"));
  EXPECT_EQ(browser.GetParsedMetaCount(), 1u);

  // No metastring: the detail fields keep what they showed.
  browser.Select(3);
  EXPECT_EQ(browser.Timestamp(), wxString("1000000002"));
  // An unparsable one: the message each time, fields unchanged, nothing cached.
  for (int i = 0; i < 2; ++i) {
    wxTEST_DIALOG(browser.Select(4), ExpectMessage("Failed to deserialize data; cannot parse metastring", wxOK));
  }
  EXPECT_EQ(browser.Timestamp(), wxString("1000000002"));
  EXPECT_EQ(browser.GetParsedMetaCount(), 1u);
}

TEST(BrowserEmpty, AFileWithoutTopicsShowsEmptyListsAndACountOfZero) {
  TempDir dir;
  { RecordFileBuilder empty(dir.File("empty.sqlite3")); }
  Browser browser;
  browser.SetDataSource(OpenSource(dir.File("empty.sqlite3")));
  EXPECT_EQ(browser.Topics()->GetCount(), 0u);
  EXPECT_EQ(browser.Rows(), 0u);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 0"));
}

}  // namespace
}  // namespace rnr::test
