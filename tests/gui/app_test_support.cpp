/*
 * Brackets each application test with a reset and a clean-up of the one running controller, and
 * supplies helpers that record published samples and count what reached the file. Controller
 * events arrive at the View, where the fixture's handlers log them between SetUp and TearDown. The
 * recording helper drives that same controller, so it relies on the topic list SetUp emptied.
 */
#include "app_test_support.h"

#include "gui_test_support.h"
#include "peers.h"
#include "rnr/sqlite.h"
#include "test_support.h"

namespace rnr::test {

void AppTest::SetUp() {
  RnrGuiApp &app = App();
  app.Stop();
  app.SetRecordAll(false);
  app.SetMethod(Record);
  // Record keeps the user's topics: each test starts from none.
  for (const auto &entry : TopicList(app.GetTopicList())) app.RemoveTopic(std::get<0>(entry), std::get<1>(entry));
  App().GetView()->ShowSettings();
  app.SetIdlFiles({});
  app.ClearErrorMessage();
  // Bound after the reset, so status events handled during it do not enter the test's log.
  View *view = app.GetView();
  view->Bind(wxEVT_STATUS_CHANGED, &AppTest::OnStatus, this);
  view->Bind(wxEVT_REPLAY_FINISHED, &AppTest::OnFinished, this);
}

void AppTest::TearDown() {
  View *view = App().GetView();
  App().Stop();
  // Events still queued by Stop are handled while the handlers are bound.
  Pump();
  view->Unbind(wxEVT_STATUS_CHANGED, &AppTest::OnStatus, this);
  view->Unbind(wxEVT_REPLAY_FINISHED, &AppTest::OnFinished, this);
  App().SetMethod(Record);
}

void AppTest::OnStatus(wxStatusChangedEvent &event) {
  statusEvents.emplace_back(event.newStatus, event.oldStatus);
  // Without Skip the event would end here and the View's own handlers would not run.
  event.Skip();
}

void AppTest::OnFinished(wxCommandEvent &event) {
  ++finishedEvents;
  event.Skip();
}

wxDataViewListCtrl *AppTest::FrameTopicList() { return FindListCtrl(Frame()); }

long long CountRows(const std::string &path, const std::string &table, const std::string &where) {
  sqlite::Connection db;
  if (!db.Open(path, SQLITE_OPEN_READONLY).ok()) return -1;
  // Table and clause are the test's own constants.
  const std::string sql = "SELECT count(*) FROM " + table + (where.empty() ? "" : " WHERE " + where);
  sqlite::Statement statement;
  statement.Prepare(db, sql, "the row count");
  // count(*) gives one row even for an empty table, so 0 means no match and -1 means no result.
  return statement.Step() == sqlite::StepResult::kRow ? statement.ColumnInt64(0) : -1;
}


// Records `count` samples of the typed test publisher through the controller into `path`.
void RecordThroughController(const std::string &path, int domain, const std::string &topic, int count) {
  RnrGuiApp &app = App();
  app.SetMethod(Record);
  app.AddTopic(wxString::FromUTF8(topic), kKeyedType);
  app.SetDomainId(domain);
  app.SetFilePath(wxString::FromUTF8(path));
  app.Start();
  // A failed ASSERT leaves only this function; the calling test continues unless it checks for the
  // failure.
  ASSERT_EQ(app.GetStatus(), Recording) << app.GetErrorMessage();
  ChildProcess publisher(PublisherPath(), {"--domain", std::to_string(domain), "--topic", topic, "--type", "keyed",
                                          "--count", std::to_string(count), "--rate", "100", "--wait-readers", "1",
                                          "--wait-timeout", "30", "--summary"});
  ASSERT_TRUE(WaitForLinePumping(publisher, "done", 60000));
  // The last samples travel and are queued before the recorder stops.
  PumpUntil([] { return false; }, 500);
  app.Stop();
  ASSERT_EQ(app.GetStatus(), ReadyToRecord);
  ASSERT_EQ(CountRows(path, "data"), count);
}

}  // namespace rnr::test
