// The main window's replay controls on real replayers: the rate choice, pause, step and resume,
// the position slider, and a replay that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/gauge.h>
#include <wx/slider.h>

#include "app_test_support.h"
#include "gui_test_support.h"
#include "record_file_builder.h"
#include "test_support.h"

namespace rnr::test {
namespace {

constexpr int64_t kMs = 1000000;

// The arrival times of the subscriber's summary line ({"count":N,"arrival_ns":[T,...]}).
std::vector<int64_t> ArrivalTimes(const std::string &summary) {
  std::vector<int64_t> times;
  size_t at = summary.find('[');
  while (at != std::string::npos && at + 1 < summary.size() && summary[at] != ']') {
    size_t used = 0;
    const std::string rest = summary.substr(at + 1);
    if (rest.empty() || rest[0] == ']') break;
    times.push_back(std::stoll(rest, &used));
    at = summary.find_first_of(",]", at + 1 + used);
  }
  return times;
}

class ReplayControlsTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    suiteDir = new TempDir();
    recorded = suiteDir->File("recorded.sqlite3");
  }
  static void TearDownTestSuite() {
    delete suiteDir;
    suiteDir = nullptr;
  }
  void SetUp() override {
    AppTest::SetUp();
    if (CountRows(recorded, "data") != kSamples) RecordThroughController(recorded, 166, "Controls", kSamples);
  }
  void TearDown() override {
    if (App().GetStatus() == Replaying) App().Stop();
    App().SetReplayRate(1.0);
    App().SetReplayLoop(false);
    AppTest::TearDown();
  }
  // A copy of the recording whose samples lie `gap` apart, opened for replay on `domain`.
  std::string OpenWithGap(const std::string &name, int64_t gap, int domain) {
    const std::string path = dir.File(name);
    std::filesystem::copy_file(recorded, path);
    RunSql(path, "UPDATE data SET timestamp = 1700000000000000000 + (_id - (SELECT min(_id) FROM data)) * " +
                     std::to_string(gap));
    EXPECT_TRUE(App().OpenRecordFile(wxString::FromUTF8(path))) << App().GetErrorMessage();
    App().SetDomainId(domain);
    return path;
  }
  void Click(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(Find<wxWindow>(id));
    Find<wxWindow>(id)->ProcessWindowEvent(click);
  }
  void ChooseRate(int index) {
    wxChoice *choice = Find<wxChoice>(ID_REPLAY_RATE);
    choice->SetSelection(index);
    wxCommandEvent chosen(wxEVT_CHOICE, ID_REPLAY_RATE);
    chosen.SetInt(index);
    chosen.SetEventObject(choice);
    choice->ProcessWindowEvent(chosen);
  }
  void DragSliderTo(int value) {
    wxSlider *slider = Find<wxSlider>(ID_REPLAY_POSITION);
    slider->SetValue(value);
    wxCommandEvent moved(wxEVT_SLIDER, ID_REPLAY_POSITION);
    moved.SetInt(value);
    moved.SetEventObject(slider);
    slider->ProcessWindowEvent(moved);
  }
  uint64_t Written() {
    App().PollReplayer();
    return App().GetReplayProgress() != nullptr ? App().GetReplayProgress()->written : 0;
  }
  wxString ProgressText() { return Find<wxStaticText>(ID_REPLAY_PROGRESS_TEXT)->GetLabel(); }
  wxString StatusText() { return Frame()->GetStatusBar()->GetStatusText(0); }

  static constexpr int kSamples = 20;
  static TempDir *suiteDir;
  static std::string recorded;
  TempDir dir;
};
TempDir *ReplayControlsTest::suiteDir = nullptr;
std::string ReplayControlsTest::recorded;

// 20 samples 100 ms apart span 1.9 s of recorded time; the subscriber sees that span divided by
// the rate chosen in the window. The two rates are measured one after the other in one run.
TEST_F(ReplayControlsTest, TheRateChosenInTheWindowDividesTheSpanTheSubscriberSees) {
  struct Case {
    int choice;
    double rate;
  };
  const Case cases[] = {{1, 1.0}, {2, 2.0}};
  OpenWithGap("rate.sqlite3", 100 * kMs, 167);
  double spans[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    ChooseRate(cases[i].choice);
    EXPECT_EQ(App().GetReplayRate(), cases[i].rate);
    ChildProcess subscriber(SubscriberPath(), {"--domain", "167", "--topic", "Controls", "--type", "keyed", "--count",
                                               "20", "--timeout", "30", "--format", "summary"});
    ASSERT_TRUE(WaitForLinePumping(subscriber, "ready", 20000));
    Click(ID_RUN);
    ASSERT_EQ(App().GetStatus(), Replaying) << App().GetErrorMessage();
    const std::string summary = WaitForLinePumping(subscriber, "{\"count\"", 40000).value_or("");
    const std::vector<int64_t> arrivals = ArrivalTimes(summary);
    ASSERT_EQ(arrivals.size(), 20u) << summary;
    spans[i] = static_cast<double>(arrivals.back() - arrivals.front()) / 1e9;
    EXPECT_NEAR(spans[i], 1.9 / cases[i].rate, 0.25 * 1.9 / cases[i].rate) << "rate " << cases[i].rate;
    ASSERT_TRUE(PumpUntil([] { return App().GetStatus() == ReadyToReplay; }, 30000));
    EXPECT_TRUE(StatusText().EndsWith(", 20 samples written")) << StatusText();
  }
  EXPECT_NEAR(spans[0] / spans[1], 2.0, 0.4);
}

// Pause holds the counts and the position, Step writes one sample and stays paused, Resume goes
// on to the end; the window shows each state.
TEST_F(ReplayControlsTest, PauseHoldsTheCountsStepWritesOneAndResumeGoesOnToTheEnd) {
  OpenWithGap("pause.sqlite3", 150 * kMs, 168);
  Click(ID_RUN);
  ASSERT_EQ(App().GetStatus(), Replaying) << App().GetErrorMessage();
  ASSERT_TRUE(PumpUntil([&] { return Written() >= 3; }, 20000));
  Click(ID_REPLAY_PAUSE);
  ASSERT_TRUE(App().GetReplayProgress()->paused);
  EXPECT_EQ(Find<wxButton>(ID_REPLAY_PAUSE)->GetLabel(), "Resume");
  EXPECT_TRUE(ProgressText().EndsWith(", paused")) << ProgressText();
  // The sample that was waiting when Pause was clicked goes out at once; nothing follows it.
  PumpUntil([] { return false; }, 200);
  const uint64_t held = Written();
  const int64_t position = App().GetReplayProgress()->positionNs;
  PumpUntil([] { return false; }, 600);
  EXPECT_EQ(Written(), held);
  EXPECT_EQ(App().GetReplayProgress()->positionNs, position);
  EXPECT_TRUE(StatusText().StartsWith("Replay paused ")) << StatusText();

  Click(ID_REPLAY_STEP);
  ASSERT_TRUE(PumpUntil([&] { return Written() == held + 1; }, 5000)) << Written();
  PumpUntil([] { return false; }, 400);
  EXPECT_EQ(Written(), held + 1);
  EXPECT_TRUE(App().GetReplayProgress()->paused);

  Click(ID_REPLAY_PAUSE);
  EXPECT_EQ(Find<wxButton>(ID_REPLAY_PAUSE)->GetLabel(), "Pause");
  ASSERT_TRUE(PumpUntil([] { return App().GetStatus() == ReadyToReplay; }, 20000));
  EXPECT_EQ(App().GetReplayProgress()->written, static_cast<uint64_t>(kSamples));
  EXPECT_EQ(Find<wxGauge>(ID_REPLAY_PROGRESS)->GetValue(), Find<wxGauge>(ID_REPLAY_PROGRESS)->GetRange());
  EXPECT_TRUE(ProgressText().Contains(", 20 / 20 samples, 100%")) << ProgressText();
  EXPECT_TRUE(StatusText().StartsWith("Replay finished after ")) << StatusText();
  // The topic list counts what the replay wrote of each topic.
  EXPECT_EQ(FrameTopicList()->GetColumn(2)->GetTitle(), "Written");
  EXPECT_EQ(FrameTopicList()->GetTextValue(0, 2), "20");
}

// Samples one second apart: a round is 20 s (the 19 s of the samples and the mean gap before
// the next round). The slider moved to 9.5 s continues from there, skipping the samples before
// it (no burst), and the window shows the new position.
TEST_F(ReplayControlsTest, TheSliderMovesThePositionAndTheReplayGoesOnFromThere) {
  OpenWithGap("seek.sqlite3", 1000 * kMs, 169);
  Click(ID_RUN);
  ASSERT_EQ(App().GetStatus(), Replaying) << App().GetErrorMessage();
  ASSERT_TRUE(PumpUntil([&] { return Written() >= 1; }, 20000));
  Click(ID_REPLAY_PAUSE);
  EXPECT_EQ(App().GetReplayProgress()->roundLengthNs, 20000 * kMs);
  wxSlider *slider = Find<wxSlider>(ID_REPLAY_POSITION);
  DragSliderTo((slider->GetMax() - slider->GetMin()) * 19 / 40);
  // The replay thread takes the new position up when it next wakes.
  PumpUntil(
      [&] {
        Written();
        return std::abs(App().GetReplayProgress()->positionNs - 9500 * kMs) < 100 * kMs;
      },
      3000);
  EXPECT_NEAR(static_cast<double>(App().GetReplayProgress()->positionNs), 9500.0 * kMs, 100.0 * kMs);
  App().GetView()->UpdateStatusText();
  EXPECT_TRUE(ProgressText().StartsWith("00:00:09.5 / 00:00:20.0")) << ProgressText();
  const uint64_t before = Written();

  Click(ID_REPLAY_PAUSE);
  // The sample at 10 s comes half a second after the resume; those before the new position are
  // not sent.
  ASSERT_TRUE(PumpUntil([&] { return Written() == before + 1; }, 5000)) << Written();
  EXPECT_GE(App().GetReplayProgress()->positionNs, 10000 * kMs);
  EXPECT_LE(Written(), before + 2);
  Click(ID_STOP);
  EXPECT_EQ(App().GetStatus(), ReadyToReplay);
  EXPECT_TRUE(StatusText().StartsWith("Replay stopped after ")) << StatusText();
  EXPECT_TRUE(StatusText().EndsWith(wxString::Format(", %llu samples written",
                                                     static_cast<unsigned long long>(App().GetReplayProgress()->written))))
      << StatusText();
}

// A type description that cannot be parsed leaves its topic without a writer, and zero-length
// payloads fail every write: the dialog names both with their counts, the status says it failed.
// A topic removed from the list with "−" is left out of the replay.
TEST_F(ReplayControlsTest, AFailingReplayNamesItsTopicsWithTheirCountsInADialog) {
  const std::string path = dir.File("failing.sqlite3");
  {
    RecordFileBuilder file(path);
    const std::uint32_t broken = file.Topic("Broken", "x::Broken", std::string("@topic struct Broken { long x }"), false);
    const std::uint32_t empty = file.Topic("Empty", "x::Opaque");
    for (int i = 0; i < 3; ++i) {
      file.Sample(broken, 1700000000000000000 + i * kMs, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
      file.Sample(empty, 1700000000000000000 + i * kMs, {});
    }
  }
  struct Case {
    bool removeBroken;
    const char *status;
  };
  const Case cases[] = {{false, ": 0 samples written, 6 could not be written"},
                        {true, ": 0 samples written, 3 could not be written"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.removeBroken);
    ASSERT_TRUE(App().OpenRecordFile(wxString::FromUTF8(path))) << App().GetErrorMessage();
    App().SetDomainId(172);
    if (c.removeBroken) {
      FrameTopicList()->SelectRow(0);
      Click(ID_REMOVE_TOPIC);
      ASSERT_EQ(App().GetTopicList(), (TopicList{{"Empty", "x::Opaque"}}));
    }
    Click(ID_RUN);
    ASSERT_EQ(App().GetStatus(), Replaying) << App().GetErrorMessage();
    wxString shown;
    wxTEST_DIALOG(PumpUntil([] { return App().GetStatus() == ReadyToReplay; }, 30000), ExpectMessage(&shown, wxOK));
    EXPECT_TRUE(shown.StartsWith("The replay of " + wxString::FromUTF8(path) + " failed.")) << shown;
    EXPECT_EQ(shown.Contains("\nBroken: 0 written, 3 could not be written (no writer could be made for its type)"),
              !c.removeBroken)
        << shown;
    EXPECT_TRUE(shown.Contains("\nEmpty: 0 written, 3 could not be written (the writes failed)")) << shown;
    EXPECT_TRUE(StatusText().StartsWith("Replay failed after ")) << StatusText();
    EXPECT_TRUE(StatusText().EndsWith(c.status)) << StatusText();
    const int rows = c.removeBroken ? 1 : 2;
    ASSERT_EQ(FrameTopicList()->GetItemCount(), rows);
    for (int row = 0; row < rows; ++row) EXPECT_EQ(FrameTopicList()->GetTextValue(row, 2), "0 (3 failed)");
  }
  // An empty list replays nothing and says why.
  FrameTopicList()->SelectRow(0);
  Click(ID_REMOVE_TOPIC);
  wxTEST_DIALOG(Click(ID_RUN), ExpectMessage("There is no topic to replay: open the file again to list all of its "
                                             "topics.",
                                             wxOK));
  EXPECT_EQ(App().GetStatus(), ReadyToReplay);
}

// A file cut short while it is replayed: the dialog says that reading it failed, and the status
// counts what was written before.
TEST_F(ReplayControlsTest, AFileCutShortDuringTheReplayEndsItWithTheReadErrorInADialog) {
  const std::string path = dir.File("long.sqlite3");
  constexpr int kCount = 30000;
  {
    RecordFileBuilder file(path);
    file.Database().StartBulkInsertData();
    const std::uint32_t topic = file.Topic("Opaque", "x::Opaque");
    // Large enough that the reader's page cache does not hold the file.
    std::vector<std::uint8_t> payload(1024, 0x5a);
    payload[0] = 0x00;
    payload[1] = 0x01;
    for (int i = 0; i < kCount; ++i) file.Sample(topic, 1700000000000000000 + i * kMs, payload);
  }
  ASSERT_TRUE(App().OpenRecordFile(wxString::FromUTF8(path))) << App().GetErrorMessage();
  App().SetDomainId(173);
  Click(ID_RUN);
  ASSERT_EQ(App().GetStatus(), Replaying) << App().GetErrorMessage();
  ASSERT_TRUE(PumpUntil([&] { return Written() >= 100; }, 20000));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
  wxString shown;
  wxTEST_DIALOG(PumpUntil([] { return App().GetStatus() == ReadyToReplay; }, 40000), ExpectMessage(&shown, wxOK));
  EXPECT_TRUE(shown.Contains("\n\nReading the file failed: ")) << shown;
  const uint64_t written = App().GetReplayProgress()->written;
  EXPECT_GE(written, 100u);
  EXPECT_LT(written, static_cast<uint64_t>(kCount));
  EXPECT_TRUE(shown.EndsWith(wxString::Format("\n\n%llu samples written in all; the log says more.",
                                              static_cast<unsigned long long>(written))))
      << shown;
  EXPECT_TRUE(StatusText().StartsWith("Replay failed after ")) << StatusText();
  EXPECT_TRUE(StatusText().EndsWith(", the file could not be read to the end")) << StatusText();
}

// The open file's topics show the partitions of their writers; replays carry the recorded source
// timestamps unless the user turns that off.
TEST_F(ReplayControlsTest, TheOpenFilesTopicsShowTheirWritersPartitions) {
  const std::string path = dir.File("partitions.sqlite3");
  {
    RecordFileBuilder file(path);
    const std::uint32_t robots = file.Topic("robots", "T");
    const std::uint32_t both = file.Topic("both", "T");
    file.Writer(robots, "01020304 05060708 090a0b0c 00000103", {}, {"robot1"});
    file.Writer(both, "01020304 05060708 090a0b0c 00000203", {}, {"a", "b"});
    file.Writer(both, "01020304 05060708 090a0b0c 00000303");
    file.Sample(robots, 1700000000000000000, {0x00, 0x01, 0x00, 0x00});
    file.Sample(both, 1700000000100000000, {0x00, 0x01, 0x00, 0x00});
  }
  ASSERT_TRUE(App().OpenRecordFile(wxString::FromUTF8(path))) << App().GetErrorMessage();
  wxDataViewListCtrl *list = FrameTopicList();
  ASSERT_TRUE(PumpUntil([&] { return list->GetItemCount() == 2; }, 5000));
  EXPECT_EQ(list->GetTextValue(0, 0), wxString("robots"));
  EXPECT_EQ(list->GetTextValue(0, 3), wxString("robot1"));
  EXPECT_EQ(list->GetTextValue(1, 0), wxString("both"));
  EXPECT_EQ(list->GetTextValue(1, 3), wxString("a, b, (default)"));
  EXPECT_TRUE(App().IsReplayRecordedSourceTime());
}

}  // namespace
}  // namespace rnr::test
