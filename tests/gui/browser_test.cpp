// The record browser on hand-made record files and on a recording of the typed test publisher.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app_test_support.h"
#include "data_view_dialog.h"
#include "gui_test_support.h"
#include "sqlite_data_source.h"
#include "test_support.h"

namespace rnr::test {
namespace {

// Reaches the browser's controls the way a person sees them.
class Browser : public DataViewDialog {
 public:
  Browser() : DataViewDialog(nullptr, wxID_ANY, "Data") {}
  wxString CountLabel() const { return m_totalCountText->GetLabel(); }
  wxString Timestamp() const { return m_timestampText->GetValue(); }
  wxString Text() const { return m_dataText->GetValue(); }
  wxCheckListBox *Topics() const { return m_topicCheckList; }
  unsigned Rows() const { return static_cast<wxDataViewVirtualListModel *>(m_dataList->GetModel())->GetCount(); }
  wxString Cell(unsigned row, unsigned column) const {
    wxVariant value;
    m_dataList->GetModel()->GetValue(value, Item(row), column);
    return value.GetString();
  }
  wxDataViewItem Item(unsigned row) const {
    return static_cast<wxDataViewVirtualListModel *>(m_dataList->GetModel())->GetItem(row);
  }
  void Select(unsigned row) {
    m_dataList->Select(Item(row));
    wxDataViewEvent event(wxEVT_DATAVIEW_SELECTION_CHANGED, m_dataList, Item(row));
    m_dataList->ProcessWindowEvent(event);
  }
  void Check(unsigned item, bool check) {
    m_topicCheckList->Check(item, check);
    wxCommandEvent event(wxEVT_CHECKLISTBOX, m_topicCheckList->GetId());
    event.SetInt(static_cast<int>(item));
    m_topicCheckList->ProcessWindowEvent(event);
  }
};

const char kPointIdl[] = "module demo {\n  @topic\n  struct Point {\n    long x;\n    long y;\n  };\n};\n";

std::shared_ptr<DataSource> OpenSource(const std::string &path) {
  auto source = std::make_shared<SqliteDataSource>();
  EXPECT_TRUE(source->Open(path));
  return source;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("browse.sqlite3");
    std::string meta = std::string("'") + kPointIdl + "'";
    // XCDR1 little endian: x = 7, y = -2 (and x = 9 for the second topic).
    MakeRecordFile(path, {"INSERT INTO topics (_id, topic_name, type_name, metastring) VALUES (1, 'p1', 'demo::Point', " + meta + ")",
                          "INSERT INTO topics (_id, topic_name, type_name, metastring) VALUES (2, 'p2', 'demo::Point', " + meta + ")",
                          "INSERT INTO topics (_id, topic_name, type_name, metastring) VALUES (3, 'none', 'N', NULL)",
                          "INSERT INTO topics (_id, topic_name, type_name, metastring) VALUES (4, 'bad', 'B', 'struct {{{')",
                          "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (1, 1000000001, x'0001000007000000feffffff')",
                          "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (2, 1000000002, x'0001000009000000feffffff')",
                          "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (1, 1000000003, x'0001000007000000feffffff')",
                          "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (3, 1000000004, x'00010000')",
                          "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (4, 1000000005, x'00010000')"});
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
  MakeRecordFile(dir.File("empty.sqlite3"));
  Browser browser;
  browser.SetDataSource(OpenSource(dir.File("empty.sqlite3")));
  EXPECT_EQ(browser.Topics()->GetCount(), 0u);
  EXPECT_EQ(browser.Rows(), 0u);
  EXPECT_EQ(browser.CountLabel(), wxString("Total count: 0"));
}

class BrowserRecordingTest : public AppTest {};

TEST_F(BrowserRecordingTest, ShowsTheDecodedSampleOfTheTypedPublisher) {
  TempDir dir;
  std::string path = dir.File("typed.sqlite3");
  RecordThroughController(path, 170, "BrowsedTopic", 3);
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT timestamp FROM data ORDER BY _id LIMIT 1", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  long long timestamp = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);

  Browser browser;
  browser.SetDataSource(OpenSource(path));
  ASSERT_EQ(browser.Rows(), 3u);
  EXPECT_EQ(browser.Topics()->GetString(0), wxString("BrowsedTopic(rnrtest::Keyed)"));
  browser.Select(0);
  EXPECT_EQ(browser.Timestamp(), wxString::Format("%lld", timestamp));
  EXPECT_TRUE(browser.Text().Contains("sample 0")) << browser.Text();
  EXPECT_TRUE(browser.Text().StartsWith("{")) << browser.Text();
}

}  // namespace
}  // namespace rnr::test
