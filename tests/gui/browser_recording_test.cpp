// The record browser on a recording of the typed test publisher.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "browser_probe.h"
#include "rnr/sqlite.h"
#include "test_support.h"

namespace rnr::test {
namespace {

// Records three samples through the controller and the typed publisher, then opens the file in the
// browser and checks the list and the decoded detail of the first one.
class BrowserRecordingTest : public AppTest {};

TEST_F(BrowserRecordingTest, ShowsTheDecodedSampleOfTheTypedPublisher) {
  TempDir dir;
  std::string path = dir.File("typed.sqlite3");
  RecordThroughController(path, 170, "BrowsedTopic", 3);
  long long timestamp = 0;
  {
    // The block closes this second connection before the browser opens the file.
    sqlite::Connection db;
    ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
    sqlite::Statement statement;
    statement.Prepare(db, "SELECT timestamp FROM data ORDER BY _id LIMIT 1", "the first timestamp");
    ASSERT_EQ(statement.Step(), sqlite::StepResult::kRow) << statement.status().Text();
    // The expected time comes straight from the table: the row with the lowest _id is the
    // browser's row 0, selected below.
    timestamp = statement.ColumnInt64(0);
  }

  Browser browser;
  browser.SetDataSource(OpenSource(path));
  ASSERT_EQ(browser.Rows(), 3u);
  EXPECT_EQ(browser.Topics()->GetString(0), wxString("BrowsedTopic(rnrtest::Keyed)"));
  browser.Select(0);
  EXPECT_TRUE(browser.Timestamp().EndsWith(wxString::Format("\n%lld ns since 1970-01-01 UTC", timestamp)))
      << browser.Timestamp();
  EXPECT_TRUE(browser.Text().Contains("sample 0")) << browser.Text();
  EXPECT_TRUE(browser.Text().StartsWith("{")) << browser.Text();
}

}  // namespace
}  // namespace rnr::test
