// The record browser while it lists a file large enough to take a while: the window answers
// meanwhile, a newer filter wins over an older one, and closing the browser stops the work.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <wx/timer.h>
#include <wx/weakref.h>

#include "browser_probe.h"
#include "child_process.h"
#include "gui_test_support.h"
#include "rnr/sqlite.h"
#include "test_support.h"

namespace rnr::test {
namespace {

using Clock = std::chrono::steady_clock;

const char kPointIdl[] = "module demo {\n  @topic\n  struct Point {\n    long x;\n    long y;\n  };\n};\n";
// Samples of the large file: topics p1, p2 and p3 take turns; sample i has x = i % 100.
constexpr int kSamples = 600000;

// The sample ids and x values of the lines `rnr dump` prints.
struct Dumped {
  uint64_t id;
  long x;
};
std::vector<Dumped> Dump(const std::string &path, const std::vector<std::string> &options) {
  std::vector<Dumped> samples;
  std::vector<std::string> args = {"dump", path};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult dump = RunProgram(RNR_CLI_PATH, args);
  EXPECT_EQ(dump.exit_code, 0) << dump.err;
  const std::string &text = dump.out;
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(line, end - line);
    const size_t x = one.find("\"x\":");
    if (one.rfind("{\"id\":", 0) == 0 && x != std::string::npos) {
      samples.push_back({std::stoull(one.substr(6)), std::stol(one.substr(x + 4))});
    }
    line = end + 1;
  }
  return samples;
}

// The ids listed; the list control draws row r from GetListing().IdAt(r) (the first rows are
// compared with what it draws).
std::vector<uint64_t> ListedIds(const Browser &browser) {
  std::vector<uint64_t> ids;
  const SampleIndex &listing = browser.GetListing();
  EXPECT_EQ(listing.size(), browser.Rows());
  for (uint64_t row = 0; row < listing.size(); ++row) ids.push_back(listing.IdAt(row));
  for (unsigned row = 0; row < 3 && row < browser.Rows(); ++row) {
    EXPECT_EQ(browser.Cell(row, 0), wxString::Format("%llu", static_cast<unsigned long long>(ids[row])));
  }
  return ids;
}

// The browsers' listing threads of this process.
size_t ListingThreads() {
  size_t count = 0;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (dirent *entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      count += name == ListingWorker::kThreadName;
    }
    closedir(tasks);
  }
  return count;
}

// Counts the ticks of a timer: events the toolkit handled.
class TickCounter : public wxTimer {
 public:
  void Notify() override { ++ticks; }
  int ticks = 0;
};

class BrowserBackgroundTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    path = dir->File("large.sqlite3");
    MakeRecordFile(path);
    sqlite::Connection db;
    ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READWRITE).ok());
    ASSERT_TRUE(db.Exec("BEGIN", "filling").ok());
    sqlite::Statement topic, sample;
    ASSERT_TRUE(topic.Prepare(db, "INSERT INTO topics (topic_name, type_name, metastring) VALUES (?, 'demo::Point', ?)",
                              "topic").ok());
    for (const char *name : {"p1", "p2", "p3"}) {
      sqlite::ScopedReset reset(topic);
      ASSERT_EQ(topic.BindText(1, name).BindText(2, kPointIdl).Step(), sqlite::StepResult::kDone);
    }
    ASSERT_TRUE(sample.Prepare(db, "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (?, ?, ?)", "sample")
                    .ok());
    for (int i = 0; i < kSamples; ++i) {
      const int32_t x = i % 100, y = i;
      uint8_t bytes[12] = {0x00, 0x01, 0x00, 0x00};
      std::memcpy(bytes + 4, &x, 4);
      std::memcpy(bytes + 8, &y, 4);
      sqlite::ScopedReset reset(sample);
      ASSERT_EQ(sample.BindInt(1, i % 3 + 1).BindInt64(2, 1000000000LL + i).BindBlob(3, bytes, sizeof bytes).Step(),
                sqlite::StepResult::kDone);
    }
    ASSERT_TRUE(db.Exec("COMMIT", "filling").ok());
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // Runs the toolkit's events until the browser's listing is shown, while a timer ticks every
  // 5 ms; how many ticks came while it was under way, and whether the count told the progress.
  struct Waited {
    int ticks = 0;
    double tookMs = 0;
    bool sawProgress = false;
  };
  Waited WaitAnswering(Browser &browser) {
    Waited waited;
    TickCounter timer;
    timer.Start(5);
    const auto start = Clock::now();
    while (browser.IsListing() && Clock::now() - start < std::chrono::seconds(120)) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
      waited.sawProgress = waited.sawProgress || browser.CountLabel().StartsWith("Filtering: ");
      if (browser.IsListing()) waited.ticks = timer.ticks;
      wxMilliSleep(1);
    }
    waited.tookMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    timer.Stop();
    EXPECT_FALSE(browser.IsListing());
    return waited;
  }

  static TempDir *dir;
  static std::string path;
};

TempDir *BrowserBackgroundTest::dir = nullptr;
std::string BrowserBackgroundTest::path;

TEST_F(BrowserBackgroundTest, AFilterLeavesTheWindowAnsweringAndEndsWithTheRowsRnrDumpGives) {
  Browser browser;
  browser.Show();
  browser.SetDataSource(OpenSource(path));
  ASSERT_EQ(browser.Rows(), static_cast<unsigned>(kSamples));
  const std::vector<Dumped> p1 = Dump(path, {"-t", "p1"});
  ASSERT_EQ(p1.size(), static_cast<size_t>(kSamples / 3));

  browser.Check(0, true);
  std::vector<uint64_t> expected;
  for (const Dumped &sample : p1) expected.push_back(sample.id);
  EXPECT_EQ(ListedIds(browser), expected);

  browser.Select(1);
  const wxString shown = browser.Timestamp();
  browser.SendFilter("x >= 95");
  ASSERT_TRUE(browser.IsListing());
  // Meanwhile the other controls work on the list as it was.
  browser.ChooseTime(DataViewDialog::kSinceFirst);
  EXPECT_EQ(browser.Cell(1, 1), wxString("+0.000000003 s"));
  browser.Select(2);
  EXPECT_NE(browser.Timestamp(), shown);
  // How long the window's thread stays busy at a time is measured in bench/browser; here it is
  // enough that the timer's events were handled while the filter ran.
  const Waited waited = WaitAnswering(browser);
  EXPECT_TRUE(waited.sawProgress);
  EXPECT_GE(waited.ticks, 3) << "the filter took " << waited.tookMs << " ms";

  expected.clear();
  for (const Dumped &sample : p1) {
    if (sample.x >= 95) expected.push_back(sample.id);
  }
  EXPECT_EQ(ListedIds(browser), expected);
  EXPECT_EQ(browser.CountLabel(), wxString::Format("Total count: %zu of %d (filtered)", expected.size(), kSamples / 3));
  // The selected sample (id 7, x = 6) is not listed any more; its detail went with it.
  EXPECT_TRUE(browser.Timestamp().empty());

  // A second topic, then none: the topics were learnt while the file was read, and the lists
  // are those of rnr dump.
  browser.Filter("");
  browser.Check(1, true);
  expected.clear();
  for (const Dumped &sample : Dump(path, {"-t", "p1", "-t", "p2"})) expected.push_back(sample.id);
  EXPECT_EQ(ListedIds(browser), expected);
  browser.Check(0, false);
  browser.Check(1, false);
  EXPECT_EQ(browser.Rows(), static_cast<unsigned>(kSamples));
  EXPECT_EQ(browser.CountLabel(), wxString::Format("Total count: %d", kSamples));
}

TEST_F(BrowserBackgroundTest, ASecondFilterWhileOneRunsShowsTheSecondsResultOnly) {
  Browser browser;
  browser.Show();
  browser.SetDataSource(OpenSource(path));
  browser.SendFilter("x >= 95");
  Pump(2);
  ASSERT_TRUE(browser.IsListing());
  browser.SendFilter("x < 3");
  std::set<unsigned> rowsSeen;
  for (int i = 0; i < 60000 && browser.IsListing(); ++i) {
    Pump(1);
    rowsSeen.insert(browser.Rows());
  }
  ASSERT_FALSE(browser.IsListing());
  EXPECT_EQ(rowsSeen, (std::set<unsigned>{kSamples, kSamples / 100 * 3}));
  EXPECT_EQ(browser.CountLabel(), wxString::Format("Total count: %d of %d (filtered)", kSamples / 100 * 3, kSamples));
  for (unsigned row : {0u, 1u, 2u, 3u}) EXPECT_EQ(browser.Cell(row, 0), wxString::Format("%u", row < 3 ? row + 1 : 101));
}

TEST_F(BrowserBackgroundTest, ClosingTheBrowserMidFilterStopsItsWorkAndLeavesNoThreadBehind) {
  ASSERT_EQ(ListingThreads(), 0u);
  wxWeakRef<Browser> browser = new Browser();
  browser->Show();
  browser->SetDataSource(OpenSource(path));
  browser->SendFilter("y == -1");
  for (int i = 0; i < 100 && !browser->CountLabel().StartsWith("Filtering: "); ++i) Pump(1);
  ASSERT_TRUE(browser->IsListing());
  EXPECT_EQ(ListingThreads(), 1u);
  browser->Close();
  for (int i = 0; i < 1000 && browser; ++i) Pump(1);
  EXPECT_FALSE(browser);
  EXPECT_EQ(ListingThreads(), 0u);
}

}  // namespace
}  // namespace rnr::test
