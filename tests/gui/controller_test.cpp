// The controller's transitions, failures and events, on real recorders and replayers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <wx/log.h>

#include "app_test_support.h"
#include "gui_test_support.h"
#include "rnr/rnr_recorder.h"
#include "settings.h"
#include "test_support.h"

// Drives the application's controller through starting, stopping, switching between Record and
// Replay and choosing files, with real recorders and replayers on temporary files. Each test sets
// method, path, domain and topics on the app, starts it, and compares status, error message and
// the list of status events, each a pair of the new status and the one before it. The outcome of a
// recording is read back from its tables. Replay tests share one recording, and pump the event
// loop because the end of a replay reaches the controller through it. This variable is the log
// level of the core, which one test reads.
extern "C" int logger_level;

namespace rnr::test {
namespace {

using Events = std::vector<std::pair<int, int>>;

class ControllerTest : public AppTest {
 protected:
  TempDir dir;
};

TEST_F(ControllerTest, StartsAndStopsARecordingOnceWithItsEvents) {
  RnrGuiApp &app = App();
  app.SetRecordAll(true);  // no topics listed, record all on: the recorder starts with none
  // The tests that start a run use domain ids of their own from 150 to 156. Participants in
  // different domains do not see each other, so one test's samples cannot reach another.
  app.SetDomainId(150);
  app.SetFilePath(wxString::FromUTF8(dir.File("r.sqlite3")));
  app.Start();
  ASSERT_EQ(app.GetStatus(), Recording) << app.GetErrorMessage();
  // The new status comes first: Recording, entered from ReadyToRecord.
  EXPECT_EQ(statusEvents, (Events{{Recording, ReadyToRecord}}));
  // Start while running changes nothing and leaves no message.
  app.Start();
  EXPECT_EQ(app.GetStatus(), Recording);
  EXPECT_TRUE(app.GetErrorMessage().empty());
  EXPECT_EQ(statusEvents.size(), 1u);
  app.Stop();
  EXPECT_EQ(app.GetStatus(), ReadyToRecord);
  EXPECT_EQ(statusEvents, (Events{{Recording, ReadyToRecord}, {ReadyToRecord, Recording}}));
  // The file exists and can be read after the stop, though no topic was ever added to it.
  EXPECT_EQ(CountRows(dir.File("r.sqlite3"), "topics"), 0);
  // Stop with nothing running sends nothing.
  app.Stop();
  EXPECT_EQ(statusEvents.size(), 2u);
}

TEST_F(ControllerTest, AFailedRecordStartKeepsTheStatusAndSaysWhy) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> topics;
    std::string path;
    std::string message;
  };
  // Each case fails at a later step: before the recorder is opened, on opening the file, and on
  // adding a topic. The pairs are offered in order, so "a" is in the file when the nameless one is
  // refused.
  const Case cases[] = {
      {"no topics", {}, dir.File("a.sqlite3"), "There is no topic to record: add one with +, or tick Record All."},
      {"unwritable path", {{"t", "T"}}, dir.File("missing/folder/b.sqlite3"),
       "Cannot record into " + dir.File("missing/folder/b.sqlite3") + " (the log says why)."},
      // The recorder refuses a topic without a name; the third pair is never offered.
      {"second topic refused", {{"a", "A"}, {"", "E"}, {"b", "B"}}, dir.File("c.sqlite3"),
       "Cannot record topic \"\" (E) (the log says why)."},
  };
  RnrGuiApp &app = App();
  app.SetDomainId(151);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    app.SetMethod(Record);
    // Walks a copy, because RemoveTopic changes the list being read.
    for (const auto &entry : TopicList(app.GetTopicList())) app.RemoveTopic(std::get<0>(entry), std::get<1>(entry));
    // Cleared after SetMethod, which sends an event even when the method stays the same; otherwise
    // the check for no events below would fail.
    statusEvents.clear();
    for (const auto &[topic, type] : c.topics) app.AddTopic(topic, type);
    app.SetFilePath(wxString::FromUTF8(c.path));
    app.Start();
    EXPECT_EQ(app.GetStatus(), ReadyToRecord);
    EXPECT_EQ(app.GetErrorMessage(), wxString::FromUTF8(c.message));
    EXPECT_TRUE(statusEvents.empty());
    // The message stays until it is cleared, and the next case must start without one.
    app.ClearErrorMessage();
  }
  // The failed start leaves its file behind with the one topic that was accepted before the
  // refusal.
  EXPECT_EQ(CountRows(dir.File("c.sqlite3"), "topics"), 1);
  EXPECT_EQ(CountRows(dir.File("c.sqlite3"), "topics", "topic_name = 'b'"), 0);
}

TEST_F(ControllerTest, ARunRefusesToStartWhileAnIdlFileCannotBeReadAndNamesIt) {
  { RecordFileBuilder(dir.File("replay.sqlite3")).Topic("a", "A"); }
  // The semicolon after x is left out, so the file exists but does not parse. The temporary stream
  // closes at the end of this statement, which puts the text on disk before it is read.
  std::ofstream(dir.File("broken.idl")) << "module m { struct S { long x } };";
  struct Case {
    RnrMethodKind method;
    std::string idl;
    std::string message;
  };
  // One case has a file that is missing, in Record, the other a file with a syntax error, in
  // Replay. The second message stops after the file name, as the parser's own words follow it.
  const Case cases[] = {
      {Record, dir.File("gone.idl"), dir.File("gone.idl") + ": no such IDL file"},
      {Replay, dir.File("broken.idl"), dir.File("broken.idl") + ": "},
  };
  RnrGuiApp &app = App();
  app.SetDomainId(155);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.idl);
    app.SetMethod(c.method);
    statusEvents.clear();
    app.SetFilePath(wxString::FromUTF8(dir.File(c.method == Record ? "record.sqlite3" : "replay.sqlite3")));
    // Record needs a topic, or the start would fail with the message about an empty list. Replay
    // takes its topics from the file set just above.
    if (c.method == Record) app.AddTopic("a", "A");
    // The readable file of the peers' types first: the list is read whole.
    app.SetIdlFiles({RNR_PEER_IDL, wxString::FromUTF8(c.idl)});
    app.Start();
    EXPECT_EQ(app.GetStatus(), c.method == Record ? ReadyToRecord : ReadyToReplay);
    EXPECT_TRUE(statusEvents.empty());
    const wxString message = app.GetErrorMessage();
    EXPECT_TRUE(message.StartsWith("Failed to read the IDL files: " + wxString::FromUTF8(c.message))) << message;
    EXPECT_TRUE(message.EndsWith("Change the list in Settings > IDL files.")) << message;
    app.ClearErrorMessage();
  }
  // The IDL files are read before the recorder opens its file, so a refused start creates none.
  EXPECT_FALSE(std::filesystem::exists(dir.File("record.sqlite3")));
}

TEST_F(ControllerTest, ATopicWithoutATypeRecordsAnUntypedWriterWithTheIdlTypeOfItsName) {
  RnrGuiApp &app = App();
  const std::string path = dir.File("untyped.sqlite3");
  // The process id keeps the topic apart from that of another test run on the same machine.
  const std::string topic = "Untyped" + std::to_string(getpid());
  app.SetIdlFiles({RNR_PEER_IDL});
  // An empty type stands for any type, so the recorder has to take the name from the writer it
  // finds.
  app.AddTopic(wxString::FromUTF8(topic), "");
  app.SetDomainId(156);
  app.SetFilePath(wxString::FromUTF8(path));
  app.Start();
  ASSERT_EQ(app.GetStatus(), Recording) << app.GetErrorMessage();
  // The publisher waits for one reader before it sends. Without that, some of the 5 samples could
  // go out before the recorder has found the writer and the count below would fall short.
  ChildProcess publisher(PublisherPath(), {"--domain", "156", "--topic", topic, "--type", "unkeyed", "--no-type-info",
                                          "--count", "5", "--rate", "50", "--wait-readers", "1", "--wait-timeout",
                                          "30", "--summary"});
  ASSERT_TRUE(WaitForLinePumping(publisher, "done", 60000));
  // The condition is never true, so this pumps events for the full time and lets the last samples
  // arrive before the stop.
  PumpUntil([] { return false; }, 500);
  app.Stop();
  EXPECT_EQ(CountRows(path, "data"), 5);
  // The writer told only the type's name; the description is the IDL file's.
  EXPECT_EQ(CountRows(path, "topics",
                      "type_name = 'rnrtest::Unkeyed' AND metastring LIKE '%struct Unkeyed%' AND topic_name = '" +
                          topic + "'"),
            1);
}

TEST_F(ControllerTest, SwitchingMethodEndsTheRunKeepsTheTopicsToRecordAndAlwaysReports) {
  RnrGuiApp &app = App();
  app.AddTopic("x", "X");
  app.SetMethod(Record);
  EXPECT_EQ(app.GetTopicList(), (TopicList{{"x", "X"}}));
  // Choosing the method already in force still sends an event, with the same status on both sides.
  EXPECT_EQ(statusEvents, (Events{{ReadyToRecord, ReadyToRecord}}));

  statusEvents.clear();
  app.SetRecordAll(true);
  app.SetDomainId(152);
  app.SetFilePath(wxString::FromUTF8(dir.File("m.sqlite3")));
  app.Start();
  ASSERT_EQ(app.GetStatus(), Recording);
  app.SetMethod(Replay);
  EXPECT_EQ(app.GetStatus(), ReadyToReplay);
  EXPECT_EQ(app.GetMethod(), Replay);
  EXPECT_TRUE(app.GetTopicList().empty());
  // Switching ends the run and sends one event, straight from Recording to ReadyToReplay. There is
  // no stop at ReadyToRecord in between.
  EXPECT_EQ(statusEvents, (Events{{Recording, ReadyToRecord}, {ReadyToReplay, Recording}}));
  EXPECT_EQ(CountRows(dir.File("m.sqlite3"), "data"), 0);  // saved and readable
  // The path of the recording is not carried over, so Replay starts without a file, and with no
  // topics.
  EXPECT_TRUE(app.GetFilePath().empty());
  // Back in Record, the user's topics are there again; they were not recorded under record all.
  app.SetMethod(Record);
  EXPECT_EQ(app.GetTopicList(), (TopicList{{"x", "X"}}));
  EXPECT_EQ(CountRows(dir.File("m.sqlite3"), "topics"), 0);
  // The next start of the program finds them in the settings.
  EXPECT_EQ(Settings(Settings::DefaultPath()).GetRecordTopics(),
            (std::vector<std::pair<wxString, wxString>>{{"x", "X"}}));
}

TEST_F(ControllerTest, SetFilePathLoadsTopicsOnlyInReplayAndKeepsThemOnFailure) {
  RnrGuiApp &app = App();
  // Record: the file is not touched, not even created.
  app.SetFilePath(wxString::FromUTF8(dir.File("new.sqlite3")));
  EXPECT_EQ(app.GetFilePath(), wxString::FromUTF8(dir.File("new.sqlite3")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("new.sqlite3")));

  {
    RecordFileBuilder ok(dir.File("ok.sqlite3"));
    ok.Topic("a", "A");
    ok.Topic("b", "B");
  }
  // A type name the file does not hold (NULL), which the recorder itself never stores.
  RunSql(dir.File("ok.sqlite3"), "UPDATE topics SET type_name = NULL WHERE topic_name = 'b'");
  { RecordFileBuilder other(dir.File("other.sqlite3")); }
  // The builder above is closed by its block before the table is dropped through another
  // connection.
  RunSql(dir.File("other.sqlite3"), "DROP TABLE topics");
  // Topics without samples to go with them: no record file either, as the command line says.
  {
    RecordFileBuilder topics_only(dir.File("topics_only.sqlite3"));
    topics_only.Topic("c", "C");
  }
  RunSql(dir.File("topics_only.sqlite3"), "DROP TABLE data");
  // The method has to be set before the path: in Replay, setting the path opens the file and loads
  // its topics.
  app.SetMethod(Replay);
  app.SetFilePath(wxString::FromUTF8(dir.File("ok.sqlite3")));
  // The missing type name becomes an empty one, which in the topic list means any type.
  EXPECT_EQ(app.GetTopicList(), (TopicList{{"a", "A"}, {"b", ""}}));
  EXPECT_TRUE(app.GetErrorMessage().empty());

  struct Case {
    std::string path;
    const char *message;
  };
  // A file that is not there gives the bare message. One that opens but lacks a needed table also
  // gets the reason, which names all three tables whichever is gone.
  const Case cases[] = {{dir.File("missing.sqlite3"), "Failed to open file"},
                        {dir.File("other.sqlite3"), "Failed to open file(error: it is not a record file (it lacks "
                                                    "the tables topics, writers and data))"},
                        {dir.File("topics_only.sqlite3"), "Failed to open file(error: it is not a record file (it "
                                                          "lacks the tables topics, writers and data))"}};
  for (const Case &c : cases) {
    app.SetFilePath(wxString::FromUTF8(c.path));
    EXPECT_EQ(app.GetErrorMessage(), wxString(c.message));
    // A failed choice leaves the earlier file and its two topics in place.
    EXPECT_EQ(app.GetFilePath(), wxString::FromUTF8(dir.File("ok.sqlite3")));
    EXPECT_EQ(app.GetTopicList().size(), 2u);
    app.ClearErrorMessage();
  }
}

TEST_F(ControllerTest, TopicListRefusesAPairItHoldsAndRemovesTheExactMatch) {
  RnrGuiApp &app = App();
  EXPECT_TRUE(app.AddTopic("a", "A"));
  EXPECT_TRUE(app.AddTopic("b", "B"));
  EXPECT_FALSE(app.AddTopic("a", "A"));
  EXPECT_EQ(app.GetErrorMessage(), wxString("a (A) is in the list already."));
  app.ClearErrorMessage();
  // Names compare exactly: another type or another case is another pair.
  EXPECT_TRUE(app.AddTopic("a", ""));
  EXPECT_TRUE(app.AddTopic("A", "A"));
  EXPECT_FALSE(app.AddTopic("a", ""));
  EXPECT_EQ(app.GetErrorMessage(), wxString("a (any type) is in the list already."));
  app.ClearErrorMessage();
  // There is a "b" with type "B", but no topic "B": removing compares the case too.
  EXPECT_FALSE(app.RemoveTopic("B", "B"));
  EXPECT_TRUE(app.RemoveTopic("a", "A"));
  // Removing a (A) leaves the entry for "a" with any type, and the others keep the order in which
  // they were added.
  EXPECT_EQ(app.GetTopicList(), (TopicList{{"b", "B"}, {"a", ""}, {"A", "A"}}));
}

TEST_F(ControllerTest, ElapsedTimeIsWholeSecondsSinceTheStart) {
  // The start is set 59.9 seconds back. The result is 59 because the fraction is cut off, not
  // rounded.
  App().SetStartTimeForTest(std::chrono::system_clock::now() - std::chrono::milliseconds(59900));
  EXPECT_EQ(App().GetElapsedTime(), 59);
}

TEST_F(ControllerTest, LogLevelsFollowTheTableAndTheBoxIsInForceFromTheStart) {
  // At start the box shows "Info" and Info is what applies (set up by the program's start).
  EXPECT_EQ(Find<wxComboBox>(ID_LOG_LEVEL)->GetSelection(), 3);
  struct Case {
    unsigned long level;
    int core;
  };
  // The two scales run in opposite directions: the numbers of wxLog grow with more detail while
  // those of the core fall. From 5 upwards the core stays at 0, and its 5 is skipped between the
  // first two rows.
  const Case cases[] = {{0, 6}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}, {6, 0}, {8, 0}};
  for (const Case &c : cases) {
    App().SetLogLevel(c.level);
    EXPECT_EQ(wxLog::GetLogLevel(), static_cast<wxLogLevel>(c.level));
    EXPECT_EQ(logger_level, c.core) << c.level;
  }
  // Both levels are global to the process, so the level from the start is put back for the tests
  // that follow.
  App().SetLogLevel(3);
}

// Gives each test a controller in Replay with a file of 20 samples loaded. Making that file takes
// a live publisher, so it is kept in static members and shared by the suite.
class ReplayTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    suiteDir = new TempDir();
    // Just the path is set here. The recording is made in SetUp, where the base class has prepared
    // the application.
    recorded = suiteDir->File("recorded.sqlite3");
  }
  static void TearDownTestSuite() {
    delete suiteDir;
    suiteDir = nullptr;
  }
  void SetUp() override {
    ControllerTest::SetUp();
    // The first test finds no 20 rows and records; later ones find them and skip it. A recording
    // that came out short is made again.
    if (CountRows(recorded, "data") != 20) RecordThroughController(recorded, 153, "ReplayTopic", 20);
    // Method first, then path, so that the path loads the topics of the recording. The replay
    // domain 154 differs from 153, where it was recorded.
    App().SetMethod(Replay);
    App().SetFilePath(wxString::FromUTF8(recorded));
    App().SetDomainId(154);
    // Drops the events of recording and switching, so the tests compare those of their own runs
    // alone.
    statusEvents.clear();
  }
  static TempDir *suiteDir;
  static std::string recorded;
};
TempDir *ReplayTest::suiteDir = nullptr;
std::string ReplayTest::recorded;

TEST_F(ReplayTest, AReplayThatEndsByItselfReportsOnceAndReturnsToReady) {
  RnrGuiApp &app = App();
  EXPECT_EQ(app.GetTopicList(), (TopicList{{"ReplayTopic", kKeyedType}}));
  app.Start();
  ASSERT_EQ(app.GetStatus(), Replaying) << app.GetErrorMessage();
  // The end of the replay is noticed while events are pumped; simply waiting would leave the
  // status at Replaying.
  ASSERT_TRUE(PumpUntil([&] { return app.GetStatus() == ReadyToReplay; }, 30000));
  EXPECT_EQ(finishedEvents, 1);
  EXPECT_EQ(statusEvents, (Events{{Replaying, ReadyToReplay}, {ReadyToReplay, Replaying}}));
  // The seconds are left open, as the length of the replay varies; it must stay under a minute.
  EXPECT_TRUE(Frame()->GetStatusBar()->GetStatusText(0).StartsWith("Replay finished after 00:00:"))
      << Frame()->GetStatusBar()->GetStatusText(0);
}

TEST_F(ReplayTest, AStoppedReplaysNoticeNeverEndsTheNextReplay) {
  RnrGuiApp &app = App();
  app.Start();
  ASSERT_EQ(app.GetStatus(), Replaying);
  app.Stop();
  EXPECT_EQ(app.GetStatus(), ReadyToReplay);
  // The stopped replay's notice is still queued when the next replay starts.
  app.Start();
  ASSERT_EQ(app.GetStatus(), Replaying);
  // Pumps for the whole time so that the old notice is handled. The new replay must last longer
  // than this, or the next check could not tell a wrong end from a real one.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(app.GetStatus(), Replaying);
  EXPECT_EQ(finishedEvents, 0);
  ASSERT_TRUE(PumpUntil([&] { return app.GetStatus() == ReadyToReplay; }, 30000));
  // Two replays were started, but the stopped one does not count as finished.
  EXPECT_EQ(finishedEvents, 1);
  EXPECT_EQ(statusEvents, (Events{{Replaying, ReadyToReplay},
                                  {ReadyToReplay, Replaying},
                                  {Replaying, ReadyToReplay},
                                  {ReadyToReplay, Replaying}}));
}

TEST_F(ReplayTest, FailsToReplayAFileThatIsGone) {
  RnrGuiApp &app = App();
  std::string copy = dir.File("copy.sqlite3");
  // A copy is removed instead of the recording itself, which the other tests of the suite still
  // need.
  std::filesystem::copy_file(recorded, copy);
  // Set while the copy exists, so loading the topics succeeds and the failure falls to Start.
  app.SetFilePath(wxString::FromUTF8(copy));
  std::filesystem::remove(copy);
  app.Start();
  EXPECT_EQ(app.GetStatus(), ReadyToReplay);
  EXPECT_EQ(app.GetErrorMessage(), "Cannot replay " + wxString::FromUTF8(copy) + " (the log says why).");
  EXPECT_TRUE(statusEvents.empty());
}

TEST_F(ReplayTest, ReplaysEveryRecordedSampleToATypedSubscriber) {
  ChildProcess subscriber(SubscriberPath(), {"--domain", "154", "--topic", "ReplayTopic", "--type", "keyed", "--count",
                                             "20", "--timeout", "30", "--format", "summary"});
  // The subscriber must be up before the replay starts, or it could miss the first of the 20
  // samples.
  ASSERT_TRUE(WaitForLinePumping(subscriber, "ready", 20000));
  App().Start();
  ASSERT_EQ(App().GetStatus(), Replaying);
  // If no summary line comes in time, the empty string makes the check below fail instead of
  // reading a value that is not there.
  std::string last = WaitForLinePumping(subscriber, "{\"count\"", 40000).value_or("");
  EXPECT_NE(last.find("\"count\":20"), std::string::npos) << last;
  // Lets the replay end by itself, so that it is not left running when the test is over.
  PumpUntil([] { return App().GetStatus() == ReadyToReplay; }, 30000);
}

}  // namespace
}  // namespace rnr::test
