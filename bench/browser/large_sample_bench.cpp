// Large samples in the browser: a record file of one sample, a struct holding a sequence of N MiB
// of octets, opened in the real browser dialog under Xvfb; a selection of its row, then the time
// until the detail shows the sample's first elements, the longest time the window's thread was
// away from its events meanwhile (the toolkit's drawing and layout of the text included), and the
// peak memory of the process against the sample's size.
//
// Usage: large_sample_bench make FILE MIB    (writes the record file)
//        large_sample_bench browse FILE [TIMEOUT_S]
// Only the dialog's public interface and its generated layout are used, so that the same source
// measures an older build of the browser too.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "data_view_dialog.h"
#include "rnr/database.h"
#include "sqlite_data_source.h"

// The core logs through these; the bench keeps quiet.
extern "C" {
int logger_level = 3;
void *logger_context = nullptr;
int module_logger_write(void *, int, int, int, int, const char *, ...) { return 0; }
}

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Make(const std::string &path, unsigned mib) {
  rnr::core::Database db;
  if (!db.Open(path)) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    return 1;
  }
  const uint32_t topic = db.InsertTopic("Big", "Big");
  rnr::core::TopicInfo row;
  row.SetId(topic);
  row.SetTopicName("Big");
  row.SetTypeName("Big");
  row.SetMetaString("@topic\nstruct Big {\n  sequence<octet> data;\n};\n");
  row.SetWithKey(false);
  const uint32_t count = mib << 20;
  rnr::core::RecordedData data;
  data.timestamp = 1000000000;
  data.topic_id = topic;
  data.size = 8 + static_cast<size_t>(count);
  data.payload.reset(new uint8_t[data.size]);
  const uint8_t header[4] = {0x00, 0x01, 0x00, 0x00};  // XCDR1, little-endian
  std::memcpy(data.payload.get(), header, 4);
  std::memcpy(data.payload.get() + 4, &count, 4);
  for (uint32_t i = 0; i < count; ++i) data.payload[8 + i] = static_cast<uint8_t>(i % 251);
  if (topic == 0 || !db.UpdateTopic(row) || !db.InsertData(std::move(data))) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// Reads the detail's text, which the generated layout holds.
class Probe : public DataViewDialog {
 public:
  Probe() : DataViewDialog(nullptr, wxID_ANY, "Data") {}
  wxString Text() const { return m_dataText->GetValue(); }
  long ListId() const { return m_dataList->GetId(); }
  wxWindow *List() const { return m_dataList; }
};

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 3) return false;
    path_ = argv[2].ToStdString();
    if (argc > 3) timeout_s_ = std::atof(argv[3].ToStdString().c_str());
    CallAfter([this] { Run(); });
    return true;
  }

 private:
  void Run() {
    auto *probe = new Probe();
    auto source = std::make_shared<SqliteDataSource>();
    if (!source->Open(path_)) {
      std::fprintf(stderr, "cannot open %s\n", path_.c_str());
      ExitMainLoop();
      return;
    }
    probe->SetDataSource(source);
    probe->Show();
    for (int i = 0; i < 50; ++i) {
      ProcessPendingEvents();
      wxYield();
    }
    const long before_kb = PeakRssKb();
    // The window's thread ticks every 10 ms; the longest gap between ticks is how long it was
    // away from its events.
    double longest_gap_ms = 0;
    Clock::time_point last_tick = Clock::now();
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
      longest_gap_ms = std::max(longest_gap_ms, MsSince(last_tick));
      last_tick = Clock::now();
    });
    ticker.Start(10);
    const Clock::time_point start = Clock::now();
    last_tick = start;
    wxListEvent select(wxEVT_LIST_ITEM_SELECTED, probe->ListId());
    select.SetEventObject(probe->List());
    select.m_itemIndex = 0;
    probe->OnSelectedDataListItem(select);
    const double click_ms = MsSince(start);
    longest_gap_ms = std::max(longest_gap_ms, click_ms);
    bool shown = false;
    while (MsSince(start) < timeout_s_ * 1000) {
      if (probe->Text().StartsWith("{")) {
        shown = true;
        break;
      }
      ProcessPendingEvents();
      wxYield();
      wxMilliSleep(1);
    }
    // Drawn: the text control painted and its layout done, which the toolkit does in its own
    // events after the text is set.
    if (shown) {
      probe->Refresh();
      probe->Update();
      for (int i = 0; i < 20; ++i) wxYield();
    }
    const double shown_ms = MsSince(start);
    ticker.Stop();
    const long peak_kb = PeakRssKb();
    const double sample_kb = SampleKb();
    std::printf("| %s | %.0f | %s | %.0f | %.0f | %ld | %ld | %.2f |\n", path_.c_str(), click_ms,
                shown ? wxString::Format("%.0f", shown_ms).utf8_str().data() : "not shown",
                longest_gap_ms, sample_kb / 1024, before_kb / 1024, peak_kb / 1024, peak_kb / sample_kb);
    std::fflush(stdout);
    // A build that decodes on the window's thread may not come back: the process ends here.
    std::_Exit(0);
  }

  // The record file's size: the sample and a few pages of tables.
  double SampleKb() const {
    FILE *f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return 1;
    std::fseek(f, 0, SEEK_END);
    const double kb = static_cast<double>(std::ftell(f)) / 1024;
    std::fclose(f);
    return kb;
  }

  std::string path_;
  double timeout_s_ = 60;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  if (argc < 3 || std::strcmp(argv[1], "browse") != 0) {
    std::fprintf(stderr, "usage: %s make FILE MIB | browse FILE [TIMEOUT_S]\n", argv[0]);
    return 2;
  }
  return wxEntry(argc, argv);
}
