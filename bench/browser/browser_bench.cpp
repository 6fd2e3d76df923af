// Browser benchmark: a record file of 1,000,000 samples (or as many as asked) of 3 topics, opened
// in the real browser dialog under Xvfb. Prints, side by side, the time to read the same three
// columns of every row with SQLite alone, the time from SetDataSource to a filled, painted and
// responsive list, the time from selecting a row to its decoded text, the time from a change of
// the checked topics or of the filter to the new list, with the longest time the window's thread
// was away from its events meanwhile, and the peak memory of the process.
//
// Usage: browser_bench [samples] [folder for the record file]
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "data_view_dialog.h"
#include "sqlite_data_source.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, in milliseconds.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

long CurrentRssMb() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

const char kMeta[] =
    "module bench {\n  @topic\n  struct Pose {\n    @key long id;\n    double x;\n    double y;\n    double z;\n"
    "    string frame;\n  };\n};\n";

bool Exec(sqlite3 *db, const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "");
    sqlite3_free(error);
    return false;
  }
  return true;
}

// The record file's schema with three topics sharing one type, and `samples` samples spread over
// them, 52 bytes of XCDR1 each.
bool MakeFile(const std::string &path, long samples) {
  std::remove(path.c_str());
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db,
                 "CREATE TABLE topics (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, topic_name VARCHAR(255), "
                 "type_name VARCHAR(255), metastring TEXT, is_with_key BOOLEAN, UNIQUE (topic_name, type_name));"
                 "CREATE TABLE writers (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, guid VARCHAR(36), topic_id INT, "
                 "qos TEXT, UNIQUE (guid), FOREIGN KEY (topic_id) REFERENCES topics(_id));"
                 "CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, topic_id INTEGER, writer_id INTEGER "
                 "NOT NULL DEFAULT 0, timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, serialized_data BLOB, "
                 "FOREIGN KEY (topic_id) REFERENCES topics(_id));") &&
            Exec(db, "BEGIN");
  sqlite3_stmt *topic = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO topics (topic_name, type_name, metastring, is_with_key) VALUES (?, 'bench::Pose', ?, 1)",
                     -1, &topic, nullptr);
  for (const char *name : {"pose/left", "pose/right", "pose/head"}) {
    sqlite3_bind_text(topic, 1, name, -1, SQLITE_STATIC);
    sqlite3_bind_text(topic, 2, kMeta, -1, SQLITE_STATIC);
    ok = ok && sqlite3_step(topic) == SQLITE_DONE;
    sqlite3_reset(topic);
  }
  sqlite3_finalize(topic);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (?, ?, ?)", -1, &insert,
                     nullptr);
  unsigned char payload[52] = {0x00, 0x01, 0x00, 0x00};
  const long long start = 1700000000000000000LL;
  for (long i = 0; ok && i < samples; ++i) {
    int id = static_cast<int>(i % 1000);
    std::memcpy(payload + 4, &id, 4);
    double values[3] = {i * 0.5, -i * 0.25, 1.0};
    std::memcpy(payload + 12, values, sizeof values);  // 8-aligned after the 4-byte id and padding
    unsigned length = 5;
    std::memcpy(payload + 36, &length, 4);
    std::memcpy(payload + 40, "base\0\0\0\0\0\0\0\0", 12);
    sqlite3_bind_int(insert, 1, static_cast<int>(i % 3) + 1);
    sqlite3_bind_int64(insert, 2, start + i * 1000000LL);
    sqlite3_bind_blob(insert, 3, payload, 45, SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// What SQLite alone takes to hand over the three columns of every row.
double SqliteReadMs(const std::string &path, long *rows) {
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  auto start = Clock::now();
  sqlite3_stmt *statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT _id, topic_id, timestamp FROM data", -1, &statement, nullptr);
  long n = 0;
  long long sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    sum += sqlite3_column_int64(statement, 0) + sqlite3_column_int64(statement, 1) + sqlite3_column_int64(statement, 2);
    ++n;
  }
  sqlite3_finalize(statement);
  double ms = MsSince(start);
  sqlite3_close(db);
  *rows = n + (sum == 42 ? 1 : 0) * 0;
  return ms;
}

class Probe : public DataViewDialog {
 public:
  Probe() : DataViewDialog(nullptr, wxID_ANY, "Data") {}
  wxString Text() const { return m_dataText->GetValue(); }
  long Rows() const { return m_dataList->GetItemCount(); }
  // A click on a row, scrolled into view first.
  void Select(long row) {
    m_dataList->EnsureVisible(row);
    wxListEvent event(wxEVT_LIST_ITEM_SELECTED, m_dataList->GetId());
    event.SetEventObject(m_dataList);
    event.m_itemIndex = row;
    m_dataList->ProcessWindowEvent(event);
  }
  void Check(unsigned item, bool check = true) {
    m_topicCheckList->Check(item, check);
    wxCommandEvent event(wxEVT_CHECKLISTBOX, m_topicCheckList->GetId());
    event.SetInt(static_cast<int>(item));
    m_topicCheckList->ProcessWindowEvent(event);
  }
  // Text typed into the filter field, then Enter.
  void Filter(const wxString &text) {
    m_filterText->SetValue(text);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, m_filterText->GetId());
    enter.SetEventObject(m_filterText);
    enter.SetString(text);
    m_filterText->ProcessWindowEvent(enter);
  }
  wxString CountLabel() const { return m_totalCountText->GetLabel(); }
};

// Counts the ticks of a timer: events the toolkit handled.
class TickCounter : public wxTimer {
 public:
  void Notify() override { ++ticks; }
  int ticks = 0;
};

// The toolkit has painted and has nothing left to do: the window answers input at once.
void SettleUi(wxWindow *window) {
  window->Refresh();
  window->Update();
  for (int i = 0; i < 3; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
}

// From a user's action to the new list, painted. The window's thread is timed in each stretch it
// spends away from its event loop: the action's own handler, then each pass of the loop (a pass
// handles everything pending: the worker's news, the timer, painting), then the final paint; the
// longest stretch is the longest the window could have kept a click waiting. Wall time counts
// the waits for a core on a loaded machine too; the thread's CPU time in a stretch does not.
struct Listed {
  double ms = 0;
  double longestBusyMs = 0;
  double longestBusyCpuMs = 0;
  int ticks = 0;
  long rows = 0;
};
// `next`, when given, is a second action taken `nextAfterMs` after the first, while its listing
// is under way.
template <class Action>
Listed UntilListed(Probe *dialog, Action action, const std::function<void()> &next = nullptr,
                   double nextAfterMs = 0) {
  bool nextTaken = !next;
  Listed listed;
  TickCounter timer;
  timer.Start(10);
  auto stretch = [&listed](Clock::time_point wall, double cpu) {
    listed.longestBusyMs = std::max(listed.longestBusyMs, MsSince(wall));
    listed.longestBusyCpuMs = std::max(listed.longestBusyCpuMs, ThreadCpuMs() - cpu);
  };
  const auto start = Clock::now();
  double cpu = ThreadCpuMs();
  action();
  stretch(start, cpu);
  while (dialog->IsListing()) {
    const auto pass = Clock::now();
    cpu = ThreadCpuMs();
    if (!nextTaken && MsSince(start) >= nextAfterMs) {
      next();
      nextTaken = true;
    }
    wxTheApp->ProcessPendingEvents();
    wxYield();
    stretch(pass, cpu);
    wxMilliSleep(1);
  }
  const auto paint = Clock::now();
  cpu = ThreadCpuMs();
  SettleUi(dialog);
  stretch(paint, cpu);
  listed.ms = MsSince(start);
  listed.ticks = timer.ticks;
  listed.rows = dialog->Rows();
  timer.Stop();
  return listed;
}

void PrintListed(const char *what, const Listed &listed, double sqliteMs) {
  std::printf("| %s (%ld samples) | %.0f ms (%.2fx sqlite3) | %.0f ms (%.0f ms CPU) | %d of %.0f |\n", what, listed.rows,
              listed.ms, listed.ms / sqliteMs, listed.longestBusyMs, listed.longestBusyCpuMs, listed.ticks,
              listed.ms / 10);
}

}  // namespace

int main(int argc, char **argv) {
  long samples = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string folder = argc > 2 ? argv[2] : "/tmp";
  std::string path = folder + "/browser_bench.sqlite3";

  wxApp::SetInstance(new wxApp());
  int zero = 0;
  if (!wxEntryStart(zero, static_cast<wxChar **>(nullptr))) return 1;
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();

  auto makeStart = Clock::now();
  if (!MakeFile(path, samples)) {
    std::fprintf(stderr, "could not make %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "made %ld samples in %.0f ms\n", samples, MsSince(makeStart));
  long rows = 0;
  SqliteReadMs(path, &rows);  // warm the page cache for both readers alike
  double sqliteMs = SqliteReadMs(path, &rows);

  auto *dialog = new Probe();
  dialog->Show();
  SettleUi(dialog);
  long rssBefore = CurrentRssMb();

  auto fillStart = Clock::now();
  auto source = std::make_shared<SqliteDataSource>();
  if (!source->Open(path)) return 1;
  dialog->SetDataSource(source);
  SettleUi(dialog);
  double fillMs = MsSince(fillStart);
  long rssAfter = CurrentRssMb();

  // Selection to decoded text: the first pays for parsing the metastring.
  std::vector<double> selectMs;
  for (unsigned row : {static_cast<unsigned>(samples / 2), 7u, static_cast<unsigned>(samples - 1), 12345u}) {
    auto selectStart = Clock::now();
    dialog->Select(row);
    SettleUi(dialog);
    selectMs.push_back(MsSince(selectStart));
  }
  bool decoded = dialog->Text().Contains("\"frame\"");

  // Scrolling to the end and back stays answerable.
  auto scrollStart = Clock::now();
  dialog->Select(static_cast<unsigned>(samples - 1));
  dialog->Select(0);
  SettleUi(dialog);
  double scrollMs = MsSince(scrollStart);
  // One topic of three checked: the first change reads the topic of every row (and keeps it);
  // the next ones are answered from what was kept.
  const Listed firstTopic = UntilListed(dialog, [&] { dialog->Check(0); });
  const Listed secondTopic = UntilListed(dialog, [&] { dialog->Check(1); });
  const Listed oneTopicAgain = UntilListed(dialog, [&] { dialog->Check(1, false); });
  const Listed allTopics = UntilListed(dialog, [&] { dialog->Check(0, false); });
  // Filters decode every sample listed: a text, and a condition on a field.
  const Listed text = UntilListed(dialog, [&] { dialog->Filter(wxT("\"id\": 42,")); });
  const wxString textLabel = dialog->CountLabel();
  const Listed condition = UntilListed(dialog, [&] { dialog->Filter(wxT("x < 100")); });
  const wxString conditionLabel = dialog->CountLabel();
  // A filter stopped by the next one, which is the one listed.
  const Listed replaced = UntilListed(
      dialog, [&] { dialog->Filter(wxT("y > 0")); }, [&] { dialog->Filter(wxT("pose/head")); }, 50);
  const wxString replacedLabel = dialog->CountLabel();

  double worstSelect = 0;
  for (double ms : selectMs) worstSelect = std::max(worstSelect, ms);
  std::printf("| measure | value | target |\n|---|---|---|\n");
  std::printf("| samples listed (3 topics) | %ld | |\n", rows);
  std::printf("| sqlite3 reads _id, topic_id, timestamp of all rows | %.0f ms | baseline |\n", sqliteMs);
  std::printf("| SetDataSource to a filled, painted list | %.0f ms (%.2fx sqlite3) | < 2000 ms |\n", fillMs,
              fillMs / sqliteMs);
  std::printf("| select a row to its decoded text, first (parses the metastring) | %.1f ms | < 50 ms |\n", selectMs[0]);
  std::printf("| select a row to its decoded text, worst of the next three | %.1f ms | < 50 ms |\n",
              *std::max_element(selectMs.begin() + 1, selectMs.end()));
  std::printf("| jump to the last row and back | %.1f ms | |\n", scrollMs);
  std::printf("\n| change, in the background | to the painted list | window's thread busy at most, at a time "
              "| 10 ms timer ticks handled, of |\n|---|---|---|---|\n");
  PrintListed("check one topic of three, first change (reads every row's topic)", firstTopic, sqliteMs);
  PrintListed("check a second topic", secondTopic, sqliteMs);
  PrintListed("uncheck it again", oneTopicAgain, sqliteMs);
  PrintListed("uncheck the last: all topics", allTopics, sqliteMs);
  PrintListed("text filter \"id\": 42, (decodes every sample)", text, sqliteMs);
  PrintListed("field filter x < 100 (decodes every sample)", condition, sqliteMs);
  PrintListed("filter y > 0 replaced after 50 ms by pose/head", replaced, sqliteMs);
  std::printf("\ncount labels: %s; %s; %s\n\n| measure | value | target |\n|---|---|---|\n",
              static_cast<const char *>(textLabel.utf8_str()), static_cast<const char *>(conditionLabel.utf8_str()),
              static_cast<const char *>(replacedLabel.utf8_str()));
  std::printf("| memory added by the list (RSS after - before) | %ld MB | |\n", rssAfter - rssBefore);
  std::printf("| peak memory of the process | %ld MB | < 300 MB |\n", PeakRssMb());
  std::printf("| decoded text shown | %s | |\n", decoded ? "yes" : "NO");
  (void)worstSelect;

  dialog->Destroy();
  wxTheApp->ProcessPendingEvents();
  wxEntryCleanup();
  std::remove(path.c_str());
  return decoded ? 0 : 1;
}
