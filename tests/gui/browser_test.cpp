// The record browser on hand-made record files.
#include <gtest/gtest.h>

#include "browser_probe.h"
#include "gui_test_support.h"
#include "rnr/idl_types.h"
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

  // An unparsable one: the message each time, fields unchanged, nothing cached.
  for (int i = 0; i < 2; ++i) {
    wxTEST_DIALOG(browser.Select(4), ExpectMessage("Failed to deserialize data; cannot parse metastring", wxOK));
  }
  EXPECT_EQ(browser.Timestamp(), wxString("1000000002"));
  EXPECT_EQ(browser.GetParsedMetaCount(), 1u);
  // Bytes that do not fit the file's own description: said so for that sample.
  RecordFileBuilder(path).Sample(1, 1000000006, {0x00, 0x01, 0x00, 0x00, 0x07, 0x00});
  browser.SetDataSource(OpenSource(path));
  browser.Select(5);
  EXPECT_EQ(browser.Timestamp(), wxString("1000000006"));
  EXPECT_EQ(browser.Text(), wxString("Cannot decode this sample (6 bytes) as demo::Point with the type description "
                                     "of the file: the bytes do not fit the type."));
}

TEST_F(BrowserTest, TellsALossyRecordingFromACompleteOneByTopic) {
  struct Case {
    const char *name;
    const char *sql;  // run on the file before it is opened again
    std::vector<wxString> labels;
    const char *count;
    bool warned;
  };
  const Case cases[] = {
      {"made before losses were kept", "",
       {"p1(demo::Point)", "p2(demo::Point)", "none(N)", "bad(B)"}, "Total count: 5", false},
      {"saved without losses", "CREATE TABLE rnr_lost_samples (topic_id INTEGER PRIMARY KEY, lost INTEGER NOT NULL)",
       {"p1(demo::Point)", "p2(demo::Point)", "none(N)", "bad(B)"}, "Total count: 5", false},
      // A topic with no sample stored at all still shows what it lost.
      {"lossy", "INSERT INTO rnr_lost_samples VALUES (1, 3), (2, 0), (4, 1)",
       {"p1(demo::Point): 3 lost", "p2(demo::Point)", "none(N)", "bad(B): 1 lost"},
       "Total count: 5 (the recording lost 4 samples)", false},
      {"a table of losses that cannot be read",
       "DROP TABLE rnr_lost_samples; CREATE TABLE rnr_lost_samples (something_else INTEGER)",
       {"p1(demo::Point)", "p2(demo::Point)", "none(N)", "bad(B)"}, "Total count: 5", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.sql != '\0') RunSql(path, c.sql);
    WxLogCapture log;
    browser.SetDataSource(OpenSource(path));
    ASSERT_EQ(browser.Topics()->GetCount(), c.labels.size());
    for (unsigned i = 0; i < c.labels.size(); ++i) EXPECT_EQ(browser.Topics()->GetString(i), c.labels[i]);
    EXPECT_EQ(browser.CountLabel(), wxString(c.count));
    EXPECT_EQ(browser.Rows(), 5u);
    EXPECT_EQ(log.Contains("Cannot read which samples the recording lost"), c.warned);
  }
  // The count of the list follows the checked topics; the note stays about the whole recording.
  RunSql(path, "DROP TABLE rnr_lost_samples; CREATE TABLE rnr_lost_samples (topic_id INTEGER PRIMARY KEY, lost "
               "INTEGER NOT NULL); INSERT INTO rnr_lost_samples VALUES (1, 1)");
  browser.SetDataSource(OpenSource(path));
  browser.Check(1, true);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 1 (the recording lost 1 sample)"));
}

// A file recorded from writers that offered no type information: its topics rows hold no
// metastring, its samples real XCDR1 bytes of the test peers' rnrtest::Unkeyed.
class TypelessBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("typeless.sqlite3");
    RecordFileBuilder file(path);
    std::uint32_t plain = file.Topic("plain", "rnrtest::Unkeyed");
    std::uint32_t stranger = file.Topic("stranger", "elsewhere::Thing");
    // seq = 5, text = "hi", payload = {0x0a, 0x0b}.
    const std::vector<std::uint8_t> sample = {0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
                                              0x00, 'h',  'i',  0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0a, 0x0b};
    file.Sample(plain, 2000000001, sample);
    // Cut inside the text.
    file.Sample(plain, 2000000002, std::vector<std::uint8_t>(sample.begin(), sample.begin() + 13));
    file.Sample(stranger, 2000000003, sample);
  }
  std::shared_ptr<core::IdlTypes> PeerTypes() {
    auto types = std::make_shared<core::IdlTypes>();
    std::string error;
    EXPECT_TRUE(types->Load({RNR_PEER_IDL}, &error)) << error;
    return types;
  }

  TempDir dir;
  std::string path;
};

TEST_F(TypelessBrowserTest, TopicsWithoutADescriptionAreDecodedWithTheIdlTypeOfTheirName) {
  struct Case {
    const char *name;
    bool withIdl;
    unsigned row;
    std::vector<wxString> fragments;
  };
  const wxString idl = wxString::FromUTF8(RNR_PEER_IDL);
  const Case cases[] = {
      {"no IDL files", false, 0,
       {"The file holds no type description of rnrtest::Unkeyed",
        "add an IDL file that defines rnrtest::Unkeyed under Settings > IDL files"}},
      {"decoded", true, 0, {"\"seq\": 5", "\"text\": \"hi\"", "\"payload\""}},
      {"bytes that do not fit", true, 1,
       {"Cannot decode this sample (13 bytes) as rnrtest::Unkeyed with the type from " + idl}},
      {"a type no file defines", true, 2,
       {"no type description of elsewhere::Thing", "None of the IDL files (" + idl + ") defines elsewhere::Thing"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser;
    if (c.withIdl) browser.SetIdlTypes(PeerTypes());
    browser.SetDataSource(OpenSource(path));
    ASSERT_EQ(browser.Rows(), 3u);
    browser.Select(c.row);
    EXPECT_EQ(browser.Timestamp(), wxString::Format("%u", 2000000001u + c.row));
    for (const wxString &fragment : c.fragments) EXPECT_TRUE(browser.Text().Contains(fragment)) << browser.Text();
  }
  // Browsing leaves the file as it was.
  sqlite::Connection db;
  ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
  sqlite::Statement statement;
  statement.Prepare(db, "SELECT count(*) FROM topics WHERE metastring IS NULL", "the typeless topics");
  ASSERT_EQ(statement.Step(), sqlite::StepResult::kRow);
  EXPECT_EQ(statement.ColumnInt64(0), 2);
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
