// A recording whose file stops taking samples because its disk is full: run by small_disk.sh,
// which gives the test a file system of 1 MiB of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "app_test_support.h"
#include "gui_test_support.h"
#include "test_support.h"

namespace rnr::test {
namespace {

class FullDiskTest : public AppTest {};

TEST_F(FullDiskTest, AFullDiskStopsTheRecordingSavesWhatTheFileHoldsAndSaysWhy) {
  const char *small = std::getenv("RNR_TEST_SMALL_DIR");
  if (small == nullptr) GTEST_SKIP() << "needs a small file system of its own (small_disk.sh)";
  const std::string path = std::string(small) + "/full.sqlite3";
  const std::string topic = "Filling" + std::to_string(getpid());
  RnrGuiApp &app = App();
  app.AddTopic(wxString::FromUTF8(topic), kKeyedType);
  app.SetDomainId(164);
  app.SetFilePath(wxString::FromUTF8(path));
  app.Start();
  ASSERT_EQ(app.GetStatus(), Recording) << app.GetErrorMessage();
  // About 4 MB in two seconds, for a disk of 1 MiB.
  ChildProcess publisher(PublisherPath(), {"--domain", "164", "--topic", topic, "--type", "keyed", "--count", "1000",
                                          "--payload", "4000", "--rate", "500", "--wait-readers", "1",
                                          "--wait-timeout", "30", "--summary"});
  wxString shown;
  wxTEST_DIALOG(PumpUntil([&] { return app.GetStatus() == ReadyToRecord; }, 60000), ExpectMessage(&shown, wxOK));
  ASSERT_EQ(app.GetStatus(), ReadyToRecord);
  EXPECT_EQ(statusEvents, (std::vector<std::pair<int, int>>{{Recording, ReadyToRecord}, {ReadyToRecord, Recording}}));

  const RecordingCounts *counts = app.GetRecordingCounts();
  ASSERT_NE(counts, nullptr);
  EXPECT_GT(counts->stored, 0u);
  EXPECT_GT(counts->lost, 0u);
  const wxString stored = wxString::Format("%llu", static_cast<unsigned long long>(counts->stored));
  const wxString lost = wxString::Format("%llu", static_cast<unsigned long long>(counts->lost));
  // One message: the file, the engine's reason and the free space there, then what is kept.
  EXPECT_TRUE(shown.StartsWith("The recording stopped: cannot write into " + wxString::FromUTF8(path) + ": "))
      << shown;
  EXPECT_TRUE(shown.Contains(" bytes free there).")) << shown;
  EXPECT_TRUE(shown.EndsWith("The file keeps the " + stored + " samples stored until then; " + lost +
                             " were lost."))
      << shown;
  // The end of the recording shows the losses, in all and on the topic's row.
  const wxString ended = Frame()->GetStatusBar()->GetStatusText(0);
  EXPECT_TRUE(ended.StartsWith("Recorded ") && ended.Contains(", " + stored + " samples stored, " + lost + " lost, ") &&
              (ended.EndsWith(" kB") || ended.EndsWith(" MB")))
      << ended;
  EXPECT_EQ(FrameTopicList()->GetTextValue(0, 2), stored + " (" + lost + " lost)");
  // The file holds what the counts say.
  EXPECT_EQ(CountRows(path, "data"), static_cast<long long>(counts->stored));
}

}  // namespace
}  // namespace rnr::test
