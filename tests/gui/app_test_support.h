// What the application tests share: the running controller, its View and frame, a record of the
// events the controller sends, and the typed test peers.
#ifndef RNR_TESTS_GUI_APP_TEST_SUPPORT_H
#define RNR_TESTS_GUI_APP_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "peers.h"
#include "rnr_gui_app.h"
#include "view.h"

namespace rnr::test {

class TestableApp : public RnrGuiApp {
 public:
  using RnrGuiApp::SetStartTimeForTest;
};

inline TestableApp &App() { return static_cast<TestableApp &>(wxGetApp()); }

// Resets the controller to a fresh Record status and records the events it sends to the View
// (the View's own handlers still run).
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class T>
  T *Find(int id) {
    T *window = dynamic_cast<T *>(Frame()->FindWindow(id));
    EXPECT_NE(window, nullptr) << "no window " << id;
    return window;
  }
  RnrGuidFrame *Frame() { return App().GetView()->GetFrame(); }
  wxDataViewListCtrl *FrameTopicList();
  std::vector<std::pair<int, int>> statusEvents;  // (new, old)
  int finishedEvents = 0;

 private:
  void OnStatus(wxStatusChangedEvent &event);
  void OnFinished(wxCommandEvent &event);
};

// Runs the toolkit's events until `done` holds or timeout_ms passed; the last value of done().
template <class F>
bool PumpUntil(F done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(10);
  }
  return true;
}

inline const char kKeyedType[] = "rnrtest::Keyed";

// Records `count` samples of the typed test publisher (type keyed) through the controller into
// `path`; fails the test when the file does not hold them all.
void RecordThroughController(const std::string &path, int domain, const std::string &topic, int count);

// Number of rows of `table` in the record file at path (with a WHERE clause if given), -1 when
// the file cannot be read.
long long CountRows(const std::string &path, const std::string &table, const std::string &where = "");

}  // namespace rnr::test

#endif
