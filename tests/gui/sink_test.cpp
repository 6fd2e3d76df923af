// The core's log sink: levels, the switch, the length limit and literal text.
#include <gtest/gtest.h>

#include <string>

#include "app_test_support.h"
#include "gui_test_support.h"
#include "rnr/logging.h"

namespace rnr::test {
namespace {

// Keeps the toolkit's records with their levels.
class LevelCapture : public wxLog {
 public:
  LevelCapture() { m_previous = wxLog::SetActiveTarget(this); }
  ~LevelCapture() override { wxLog::SetActiveTarget(m_previous); }
  std::vector<std::pair<wxLogLevel, wxString>> records;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override {
    records.emplace_back(level, msg);
  }

 private:
  wxLog *m_previous;
};

class SinkTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    savedContext = logger_context;
    logger_context = &App();
  }
  void TearDown() override {
    logger_context = savedContext;
    App().SetLogLevel(3);
    AppTest::TearDown();
  }
  // Log records reach targets when the toolkit flushes them.
  void Flush() { wxLog::FlushActive(); }
  void *savedContext = nullptr;
};

TEST_F(SinkTest, RoutesEachCoreLevelToItsToolkitLevel) {
  App().SetLogLevel(5);  // "Verbose": everything but level 5 and unknown levels passes
  wxLog::FlushActive();  // lines other threads logged earlier go to the old target
  LevelCapture capture;
  struct Case {
    int core;
    bool logged;
    wxLogLevel toolkit;
  };
  const Case cases[] = {{0, true, wxLOG_Info},     {1, true, wxLOG_Status}, {2, true, wxLOG_Message},
                        {3, true, wxLOG_Warning},  {4, true, wxLOG_Error},  {5, false, 0},
                        {7, false, 0},             {-1, false, 0}};
  for (const Case &c : cases) {
    capture.records.clear();
    EXPECT_EQ(module_logger_write(logger_context, c.core, 0, 0, 0, "Recorder line %d", c.core), 0);
    Flush();
    ASSERT_EQ(capture.records.size(), c.logged ? 1u : 0u) << c.core;
    if (c.logged) {
      EXPECT_EQ(capture.records[0].first, c.toolkit);
      EXPECT_EQ(capture.records[0].second, wxString::Format("Recorder line %d", c.core));
    }
  }
  // Switched off: nothing at all, whatever the level.
  capture.records.clear();
  EXPECT_EQ(module_logger_write(nullptr, 4, 0, 0, 0, "Recorder off"), 0);
  Flush();
  EXPECT_TRUE(capture.records.empty());
}

TEST_F(SinkTest, ChoosingWarningStopsTheCoreFromEvenFormattingProgressLines) {
  App().SetLogLevel(2);
  int evaluated = 0;
  auto argument = [&evaluated] { return ++evaluated; };
  LevelCapture capture;
  RNR_LOG(2, "Recorder Add Topic{topic: %d}", argument());
  RNR_LOG(3, "Recorder warning %d", argument());
  Flush();
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(capture.records.size(), 1u);
  EXPECT_EQ(capture.records[0].first, wxLOG_Warning);
}

TEST_F(SinkTest, CutsLongTextAndShowsPercentSignsLiterally) {
  App().SetLogLevel(5);
  LevelCapture capture;
  std::string longText(70000, 'x');
  module_logger_write(logger_context, 2, 0, 0, 0, "%s", longText.c_str());
  // A two-byte character across the cut: the text is not valid UTF-8 any more.
  std::string cutCharacter = std::string(65532, 'y') + "\xc3\xa9" + "tail";
  module_logger_write(logger_context, 2, 0, 0, 0, "%s", cutCharacter.c_str());
  module_logger_write(logger_context, 2, 0, 0, 0, "Recorder Add Topic{topic: %s, type: %s}", "name%s%d", "T");
  Flush();
  ASSERT_EQ(capture.records.size(), 3u);
  EXPECT_EQ(capture.records[0].second.length(), 65533u);
  EXPECT_TRUE(capture.records[1].second.empty());
  EXPECT_EQ(capture.records[2].second, wxString("Recorder Add Topic{topic: name%s%d, type: T}"));
}

}  // namespace
}  // namespace rnr::test
