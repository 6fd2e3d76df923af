// The record browser on a recording of the typed test publisher.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app_test_support.h"
#include "browser_probe.h"
#include "test_support.h"

namespace rnr::test {
namespace {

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
