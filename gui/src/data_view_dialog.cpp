/*
 * Lists the samples of a record file, shows the selected one as text, and exports or plots the
 * listed ones. SetDataSource reads the topics and opens a further source for each of two workers:
 * one builds the list of ids, the other decodes the selected sample, and both report through the
 * window's event queue. Results are matched by job number, so those of a replaced job are dropped.
 * The list keeps ids only; headers are read as cells are drawn, and a timer appends what a growing
 * file added. Export and plot read their samples on the window's thread.
 */
#include "data_view_dialog.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <wx/base64.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/textdlg.h>

#include "queltdds/cdr.h"
#include "rnr/csv_field.h"
#include "rnr/described_type.h"
#include "rnr/idl_types.h"
#include "rnr/saturating.h"
#include "plot_window.h"
#include "sample_matcher.h"
#include "rnr_gui_frame.h"
#include "settings.h"

namespace {

using rnr::core::CsvField;
using rnr::core::CsvFieldWriter;

// Headers kept for drawing: a few screens of rows.
constexpr size_t kHeaderCacheLimit = 4096;
// Exporting or plotting more samples than this shows a progress dialog.
constexpr uint64_t kProgressThreshold = 2000;

// "2026-12-16 08:30:00.123456789"; the calendar of UTC or of the local time zone.
wxString CalendarText(uint64_t timestamp, bool utc) {
  // The calendar knows whole seconds only, so the rest is printed apart, padded to nine digits:
  // 1500000000000000042 ends in ".000000042".
  const time_t seconds = static_cast<time_t>(timestamp / 1000000000ULL);
  struct tm parts {};
  if ((utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) == nullptr) return wxString();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09llu", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<unsigned long long>(timestamp % 1000000000ULL));
  return wxString::FromUTF8(text);
}

// "+12.345678901 s", "-0.000000001 s" (a sample stored before the first one).
wxString SinceText(uint64_t timestamp, uint64_t first) {
  // The smaller value is taken from the larger, as the unsigned difference would wrap: timestamp 5
  // with a first of 8 gives '-' and 3 ns.
  const bool before = timestamp < first;
  const uint64_t gap = before ? first - timestamp : timestamp - first;
  return wxString::Format(wxT("%c%llu.%09llu s"), before ? '-' : '+',
                          static_cast<unsigned long long>(gap / 1000000000ULL),
                          static_cast<unsigned long long>(gap % 1000000000ULL));
}

}  // namespace

// The char hook gets a key before the focused control does, so Esc is handled wherever the focus
// is within the dialog.
wxBEGIN_EVENT_TABLE(DataViewDialog, DataViewDialogFb)
  EVT_CHECKLISTBOX(wxID_ANY, DataViewDialog::OnChangedCheckedBox)
  EVT_LIST_ITEM_SELECTED(ID_DATA_LIST, DataViewDialog::OnSelectedDataListItem)
  EVT_CHOICE(ID_BROWSER_TIME, DataViewDialog::OnTimeChoice)
  EVT_TEXT_ENTER(ID_BROWSER_FILTER, DataViewDialog::OnFilterEnter)
  EVT_BUTTON(ID_BROWSER_EXPORT, DataViewDialog::OnExport)
  EVT_BUTTON(ID_BROWSER_COPY, DataViewDialog::OnCopy)
  EVT_BUTTON(ID_BROWSER_PLOT, DataViewDialog::OnPlot)
  EVT_BUTTON(ID_BROWSER_SHOW_ALL, DataViewDialog::OnShowAll)
  EVT_CHAR_HOOK(DataViewDialog::OnCharHook)
  EVT_CLOSE(DataViewDialog::OnClose)
wxEND_EVENT_TABLE()

DataViewDialog::DataViewDialog(wxWindow *parent, wxWindowID id, const wxString &title)
    : DataViewDialogFb(parent, id, title), m_liveTimer(this) {
  // The list asks for the text of a cell through this callback, which reads m_listing, m_headers
  // and m_topicIndex. Those must agree with each other whenever the list may draw.
  m_dataList->textOf = [this](long row, long column) { return CellText(row, column); };
  m_copyButton->Enable(false);
  // The worker's news reaches the window through its event queue.
  m_worker = std::make_unique<ListingWorker>([this] { CallAfter(&DataViewDialog::OnListingProgress); });
  // CallAfter only queues the call, so OnSampleText runs on the window's thread and may touch the
  // controls, which the worker's thread must not.
  m_textWorker = std::make_unique<SampleTextWorker>([this] { CallAfter(&DataViewDialog::OnSampleText); });
  Bind(wxEVT_TIMER, &DataViewDialog::OnLiveTimer, this, m_liveTimer.GetId());
  // json_quote() and json_extract() are SQLite's: an in-memory connection serves them.
  if (m_jsonDb.Open(":memory:", SQLITE_OPEN_READWRITE).ok()) {
    m_quoteStatement.Prepare(m_jsonDb, "SELECT json_quote(?)", "quoting a text");
    // The type comes in the second column so that NumberAt can tell a JSON number from a string of
    // digits.
    m_extractStatement.Prepare(m_jsonDb, "SELECT json_extract(?1, ?2), json_type(?1, ?2)", "reading a field");
  }
}

DataViewDialog::~DataViewDialog() {
  // Before anything it could report to goes: no news is queued once its thread is joined, and
  // the events queued before go with this window.
  m_worker.reset();
  m_textWorker.reset();
  m_liveTimer.Stop();
  // Runs after both workers are gone, and while m_topicList, whose metastrings the entries were
  // made from, still exists.
  ReleaseMetaCache();
  // The list may draw once more while the window tree is torn down.
  m_dataList->textOf = nullptr;
}

// The cache owns the parsed descriptions, so pointers handed out by MetaOf end here. Entries are
// made from views of the topics' metastrings, which is why this is called before m_topicList is
// cleared or replaced.
void DataViewDialog::ReleaseMetaCache() {
  for (auto &entry : m_metaCache) cdr_free_meta(entry.second);
  m_metaCache.clear();
}

// Starts over with another file, or with none when `source` is null. Jobs are cancelled and their
// numbers set to 0, which stands for no job, before the state they would report into is cleared.
// The topics must be read and their descriptions resolved before a listing starts, because a
// filter decodes with them.
void DataViewDialog::SetDataSource(const std::shared_ptr<DataSource> &source) {
  if (m_worker) m_worker->Cancel();
  m_job = 0;
  m_dataSource = source;
  // Each worker reads on a thread of its own and so gets a source with its own connection;
  // m_dataSource stays with the window's thread.
  m_workerSource = m_dataSource ? m_dataSource->OpenAgain() : nullptr;
  if (m_textWorker) m_textWorker->Cancel();
  m_textJob = 0;
  m_textSource = m_dataSource ? m_dataSource->OpenAgain() : nullptr;
  ReleaseMetaCache();
  m_topicIndex.clear();
  m_listing.clear();
  m_unfiltered = 0;
  m_lastId = 0;
  m_headers.clear();
  m_dataList->SetItemCount(0);
  m_topicList.clear();
  m_idlSource.clear();
  m_undecodable.clear();
  m_lost.clear();
  m_lostTotal = 0;
  m_firstTimestamp = 0;
  if (m_dataSource) m_dataSource->GetTopics(&m_topicList);
  if (m_dataSource && m_dataSource->GetLostCounts(&m_lost) != 0) {
    wxLogWarning("Cannot read which samples the recording lost; the counts shown may be incomplete.");
  }
  for (const auto &entry : m_lost) m_lostTotal = rnr::core::SaturatingAdd(m_lostTotal, entry.second);
  ResolveMissingDescriptions();
  // Nothing is checked at first. No checked topic means no topic ids in the request, which the
  // data source takes as every topic.
  ShowTopics({});
  // The file's first stored sample: times count from it, whatever is listed.
  const int64_t firstId = m_dataSource ? m_dataSource->GetFirstSampleId() : 0;
  // Both 0 (no samples) and -1 (failure) leave m_firstTimestamp at 0.
  if (firstId > 0) {
    Data first;
    first.SetId(static_cast<uint64_t>(firstId));
    if (m_dataSource->GetSampleHeader(&first) == 0) m_firstTimestamp = first.GetTimestamp();
  }
  // A whole file without gaps is listed at once from the ends of its table; anything else is
  // read in the background.
  SampleIndex all;
  // A filter has to look at every sample, so the short way is open only without one. Only the
  // answer 1 says that the ids were filled in.
  if (m_dataSource && !m_filter && m_dataSource->ListContiguousSampleIds(&all) == 1) {
    m_listing = std::move(all);
    m_unfiltered = m_listing.size();
    // The id up to which the file has been listed: RefreshIfGrown compares the file's last id with
    // it and reads on from there.
    m_lastId = m_listing.empty() ? 0 : static_cast<int64_t>(m_listing.IdAt(m_listing.size() - 1));
    ClearDetail();
    UpdateCountLabel();
    m_dataList->SetItemCount(static_cast<long>(m_listing.size()));
    m_dataList->Refresh();
  } else {
    UpdateDataList();
  }
  // A file being recorded grows: it is read again once a second, when it has.
  if (m_dataSource && !m_liveTimer.IsRunning()) m_liveTimer.Start(1000);
}

// Fills the check list and m_topicIndex anew from m_topicList. Clearing the list loses its check
// marks, so a caller that wants to keep them passes the checked ids in.
void DataViewDialog::ShowTopics(const std::vector<int> &checkedIds) {
  m_topicIndex.clear();
  m_topicCheckList->Freeze();
  m_topicCheckList->Clear();
  for (const Topic &topic : m_topicList) {
    // The index points into m_topicList: after that vector is replaced or resized, the pointers
    // are stale until this method has run again.
    m_topicIndex.emplace(topic.GetId(), &topic);
    wxString label = wxString::FromUTF8(topic.GetName()) + wxT("(") + wxString(topic.GetTypeName().c_str(), wxConvLibc) +
                     wxT(")");
    auto lost = m_lost.find(topic.GetId());
    if (lost != m_lost.end()) label += wxString::Format(wxT(": %lld lost"), static_cast<long long>(lost->second));
    // The client data is the topic id itself cast to a pointer, not an address. It must never be
    // followed or freed; CheckedTopicIds casts it back.
    const int item = m_topicCheckList->Append(label, reinterpret_cast<void *>(static_cast<intptr_t>(topic.GetId())));
    if (std::find(checkedIds.begin(), checkedIds.end(), topic.GetId()) != checkedIds.end()) {
      m_topicCheckList->Check(item);
    }
  }
  m_topicCheckList->Thaw();
}

// Ids come from the items' client data, so they do not depend on an item's position matching
// m_topicList. Empty when nothing is checked.
std::vector<int> DataViewDialog::CheckedTopicIds() const {
  wxArrayInt checked;
  m_topicCheckList->GetCheckedItems(checked);
  std::vector<int> ids;
  for (int item : checked) {
    ids.push_back(static_cast<int>(reinterpret_cast<intptr_t>(m_topicCheckList->GetClientData(item))));
  }
  return ids;
}

// Leaves each topic with a metastring to decode by, or with an entry in m_undecodable that tells
// the user why there is none. Metastrings found in IDL files are set on the topics in place, so
// this has to run again whenever m_topicList is read anew.
void DataViewDialog::ResolveMissingDescriptions() {
  for (Topic &topic : m_topicList) {
    const wxString typeName = wxString::FromUTF8(topic.GetTypeName());
    if (!topic.GetMetaString().empty()) {
      // A description of another type would decode the samples into nonsense without a word.
      const std::string mismatch = rnr::core::DescriptionMismatch(topic.GetMetaString(), topic.GetTypeName());
      // The topic keeps its metastring, but MetaOf looks in m_undecodable first and so never
      // decodes with it.
      if (!mismatch.empty()) {
        m_undecodable[topic.GetId()] =
            wxString::Format(wxT("The samples of %s cannot be decoded: %s."), wxString::FromUTF8(topic.GetName()),
                             wxString::FromUTF8(mismatch));
      }
      // A description held by the file ends the search, matching or not: IDL files are consulted
      // only where the file has none.
      continue;
    }
    const wxString noDescription = wxString::Format(
        wxT("The file holds no type description of %s: its writers offered no type information while it was "
            "recorded, so its samples are stored undecoded."),
        typeName);
    std::optional<rnr::core::IdlTypes::Found> found;
    // Three outcomes follow: a metastring to use, a type that was found but has only an error to
    // show, or nothing when no IDL file defines the type.
    if (m_idlTypes != nullptr) found = m_idlTypes->Find(topic.GetTypeName());
    if (found && !found->metastring.empty()) {
      topic.SetMetaString(found->metastring);
      // Remembered so that NotDecodableText can name the IDL file when the bytes do not fit its
      // type.
      m_idlSource[topic.GetId()] = wxString::FromUTF8(found->file);
    } else if (found) {
      m_undecodable[topic.GetId()] =
          noDescription + wxString::Format(wxT("\n\n%s defines %s, but that type cannot describe a topic: %s"),
                                           wxString::FromUTF8(found->file), typeName,
                                           wxString::FromUTF8(found->error));
    } else {
      wxString advice = wxString::Format(
          wxT("\n\nTo decode them, add an IDL file that defines %s under Settings > IDL files, then open the data "
              "again."),
          typeName);
      // With IDL files already loaded, the advice lists them, so the user sees which ones were
      // searched in vain.
      if (m_idlTypes != nullptr && !m_idlTypes->empty()) {
        advice = wxString::Format(wxT("\n\nNone of the IDL files (%s) defines %s. Add one that does under "
                                      "Settings > IDL files, then open the data again."),
                                  wxString::FromUTF8(m_idlTypes->FileList()), typeName);
      }
      m_undecodable[topic.GetId()] = noDescription + advice;
    }
  }
}

// Lists the file again from its beginning, for the checked topics and the filter in force. Without
// a source it empties the list and the detail instead.
void DataViewDialog::UpdateDataList() {
  if (!m_dataSource) {
    if (m_worker) m_worker->Cancel();
    m_job = 0;
    m_listing.clear();
    m_unfiltered = 0;
    m_dataList->SetItemCount(0);
    ClearDetail();
    UpdateCountLabel();
    return;
  }
  const int64_t last = m_dataSource->GetLastSampleId();
  // The end is fixed now; samples recorded while the listing runs are left to the timer. If the
  // last id cannot be read (-1), the end reached before is used.
  StartListing(0, last < 0 ? m_lastId : last);
}

// Hands the worker the range afterId < id <= upToId and returns at once; OnListingProgress takes
// the result. An afterId of 0 builds a new listing, a greater one adds to the present one.
void DataViewDialog::StartListing(int64_t afterId, int64_t upToId) {
  ListingWorker::Request request;
  request.source = m_workerSource;
  request.topicIds = CheckedTopicIds();
  request.filter = m_filter;
  if (m_filter) {
    // Names and descriptions are needed only to evaluate a filter; a plain listing gets by with
    // the topic ids.
    for (const Topic &topic : m_topicList) {
      // Topics whose samples cannot be decoded keep no description: none of them matches.
      const bool decodable = m_undecodable.count(topic.GetId()) == 0;
      request.topics.push_back({topic.GetId(), topic.GetName(), decodable ? topic.GetMetaString() : std::string()});
    }
  }
  request.afterId = afterId;
  request.upToId = upToId;
  // Kept beside the job number because OnListingProgress must know whether to append the result or
  // to replace the listing with it.
  m_jobAppends = afterId > 0;
  m_job = m_worker->Submit(std::move(request));
  if (!m_jobAppends) {
    m_totalCountText->SetLabel(m_filter ? wxString(wxT("Filtering...")) : wxString(wxT("Listing...")));
  }
}

// Runs on the window's thread for news of the listing worker. A report of another job than the
// current one is dropped, so a listing started with old check marks or an old filter cannot
// overwrite a newer one.
void DataViewDialog::OnListingProgress() {
  if (!m_worker) return;
  std::optional<ListingWorker::Progress> progress = m_worker->Take();
  if (!progress || progress->job != m_job) return;
  if (!progress->done) {
    // Rows a recording added are few and quickly read: the count stays as it is meanwhile.
    if (m_jobAppends) return;
    // The fraction runs from 0 to 1 and is cut, not rounded: 0.999 shows as 99%.
    const int percent = static_cast<int>(progress->fraction * 100);
    m_totalCountText->SetLabel(
        m_filter ? wxString::Format(wxT("Filtering: %d%% read, %llu of %llu samples match so far"), percent,
                                    static_cast<unsigned long long>(progress->matched),
                                    static_cast<unsigned long long>(progress->considered))
                 : wxString::Format(wxT("Listing: %d%% read, %llu samples so far"), percent,
                                    static_cast<unsigned long long>(progress->matched)));
    return;
  }
  m_job = 0;
  if (m_jobAppends) {
    // The added ids are all greater than those listed, so the order holds. With 100 of 250 samples
    // matching, 5 matches among 20 new ones make it 105 of 270.
    m_listing.Append(progress->listing);
    m_unfiltered += progress->considered;
  } else {
    m_listing = std::move(progress->listing);
    m_unfiltered = progress->considered;
    // Appending keeps the cached headers, as the rows already listed are the same samples; only a
    // new listing drops them.
    m_headers.clear();
  }
  // A listing cut short by a failure covers the file up to where it was read: the next look at
  // a growing file reads on from there.
  m_lastId = progress->readUpTo;
  // Must come before the failure note, which is added to the label's present text and would
  // otherwise be overwritten.
  UpdateCountLabel();
  if (progress->failed) {
    m_totalCountText->SetLabel(m_totalCountText->GetLabel() +
                               wxT(" (the file could not be read to its end; the list shows what was read)"));
  }
  // The row count follows the change to m_listing, so the list is not told of rows that have no id
  // yet.
  m_dataList->SetItemCount(static_cast<long>(m_listing.size()));
  m_dataList->Refresh();
  // The detail shows the selected sample only while the list shows it.
  const int64_t row = m_selectedId != 0 ? m_listing.RowOf(m_selectedId) : -1;
  // Negative both when nothing was selected and when the filter or the check marks left the
  // selected sample out.
  if (row < 0) {
    ClearDetail();
  } else {
    // The sample may sit at another row now, so the selection is set by its id. If that raises a
    // selection event, ShowSample returns early for the sample already shown.
    m_dataList->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    // Rows added by a recording must not scroll the list away from where the user is reading.
    if (!m_jobAppends) m_dataList->EnsureVisible(row);
  }
}

// With a filter the label tells matches and samples looked at, as in "Total count: 12 of 300
// (filtered)". The lost samples count for the whole file, whatever is checked.
void DataViewDialog::UpdateCountLabel() {
  wxString count = wxString::Format(wxT("Total count: %llu"), static_cast<unsigned long long>(m_listing.size()));
  if (m_filter) count += wxString::Format(wxT(" of %llu (filtered)"), static_cast<unsigned long long>(m_unfiltered));
  // A recording that lost samples is told from a complete one at a glance.
  if (m_lostTotal > 0) {
    count += wxString::Format(m_lostTotal == 1 ? wxT(" (the recording lost %lld sample)")
                                               : wxT(" (the recording lost %lld samples)"),
                              static_cast<long long>(m_lostTotal));
  }
  m_totalCountText->SetLabel(count);
}

// Called by the timer. It does nothing while a listing runs, so a listing that takes longer than
// the timer's interval is not started over at every tick.
void DataViewDialog::RefreshIfGrown() {
  if (!m_dataSource || IsListing()) return;
  const int64_t last = m_dataSource->GetLastSampleId();
  if (last < 0 || last == m_lastId) return;
  // A recording adds topics as their writers appear.
  std::vector<Topic> topics;
  // Topics are taken anew only when their number changed; otherwise the descriptions, the cache
  // and the check list stay as they are.
  if (m_dataSource->GetTopics(&topics) > 0 && topics.size() != m_topicList.size()) {
    // The order matters: the check marks are read before ShowTopics clears them, and the cache is
    // released before the topics it was built from go.
    const std::vector<int> checked = CheckedTopicIds();
    ReleaseMetaCache();
    m_idlSource.clear();
    m_undecodable.clear();
    m_topicList = std::move(topics);
    ResolveMissingDescriptions();
    ShowTopics(checked);
  }
  // Only the rows added since are read: the listing of a long recording is not built again.
  StartListing(m_lastId, last);
}

void DataViewDialog::OnLiveTimer(wxTimerEvent &) { RefreshIfGrown(); }

// Lists from the first sample again, because samples the old filter left out may match the new
// one. When m_filter ends up empty, the listing is unfiltered.
bool DataViewDialog::SetFilter(const wxString &text) {
  m_filter = SampleFilter::Parse(std::string(text.utf8_str()));
  UpdateDataList();
  return true;
}

// The mode is used as the position in the choice control, so its entries must stand in the order
// of TimeMode. Times are formatted when drawn, so a refresh is enough and nothing is listed again.
void DataViewDialog::SetTimeMode(TimeMode mode) {
  m_timeMode = mode;
  m_timeChoice->SetSelection(mode);
  m_dataList->Refresh();
  if (m_selectedId != 0) ShowTimestamp(Header(m_selectedId).GetTimestamp());
}

void DataViewDialog::OnTimeChoice(wxCommandEvent &event) {
  // A selection of -1 (nothing chosen) becomes 0, and nothing above 2 reaches the cast to
  // TimeMode.
  SetTimeMode(static_cast<TimeMode>(std::max(0, std::min(2, event.GetSelection()))));
}

void DataViewDialog::OnFilterEnter(wxCommandEvent &) { SetFilter(m_filterText->GetValue()); }

void DataViewDialog::OnChangedCheckedBox(wxCommandEvent &) { UpdateDataList(); }

// Reads a sample's topic id and timestamp through a cache, since drawing asks for the same rows
// again and again. The reference points into the cache: a later call for another id may empty it,
// so copy the header if it must last longer.
const Data &DataViewDialog::Header(uint64_t id) const {
  auto cached = m_headers.find(id);
  if (cached != m_headers.end()) return cached->second;
  // The whole cache goes at once, with no record of which entries were used last; the rows on
  // screen are read again at the next draw.
  if (m_headers.size() >= kHeaderCacheLimit) m_headers.clear();
  Data header;
  header.SetId(id);
  if (m_dataSource) m_dataSource->GetSampleHeader(&header);
  return m_headers.emplace(id, std::move(header)).first->second;
}

// `firstTimestamp` matters only to kSinceFirst; the calendar modes ignore it.
wxString DataViewDialog::FormatTime(uint64_t timestamp, TimeMode mode, uint64_t firstTimestamp) {
  switch (mode) {
    case kUtc: return CalendarText(timestamp, true);
    case kLocal: return CalendarText(timestamp, false);
    case kSinceFirst: return SinceText(timestamp, firstTimestamp);
  }
  return wxString();
}

// Columns are 0 for the id, 1 for the time, 2 for the topic and, past that, the type. A row
// outside the listing gives an empty text.
wxString DataViewDialog::CellText(long row, long column) const {
  if (row < 0 || static_cast<uint64_t>(row) >= m_listing.size()) return wxString();
  const uint64_t id = m_listing.IdAt(static_cast<uint64_t>(row));
  // The id is known from the listing, so this column costs no read of the file.
  if (column == 0) return wxString::Format(wxT("%llu"), static_cast<unsigned long long>(id));
  const Data &header = Header(id);
  if (column == 1) return FormatTime(header.GetTimestamp(), m_timeMode, m_firstTimestamp);
  auto topic = m_topicIndex.find(static_cast<int>(header.GetTopicId()));
  if (topic == m_topicIndex.end()) return wxString();
  return wxString::FromUTF8(column == 2 ? topic->second->GetName() : topic->second->GetTypeName());
}

// Forgets the selected sample and cancels its decoding. With m_selectedId at 0, a text that still
// arrives finds no sample to belong to.
void DataViewDialog::ClearDetail() {
  m_selectedId = 0;
  if (m_textWorker) m_textWorker->Cancel();
  m_textJob = 0;
  m_textSampleId = 0;
  SetDecodingShown(false);
  m_showAllButton->Hide();
  m_timestampText->Clear();
  m_dataText->Clear();
  m_copyButton->Enable(false);
}

// The panel is laid out again because showing or hiding the indicator changes the room left to its
// neighbours.
void DataViewDialog::SetDecodingShown(bool decoding) {
  if (decoding) {
    m_decodingIndicator->Show();
    m_decodingIndicator->Start();
  } else {
    m_decodingIndicator->Stop();
    m_decodingIndicator->Hide();
  }
  m_detailPanel->Layout();
}

void DataViewDialog::OnSelectedDataListItem(wxListEvent &event) { ShowSample(event.GetIndex()); }

// Gives the parsed description of a topic, or null with the reason in *problem. *unparsable is set
// only when a metastring exists but does not parse. The cache keeps ownership: callers must not
// free the result, nor hold it past ReleaseMetaCache.
cdr_meta *DataViewDialog::MetaOf(const Topic &topic, wxString *problem, bool *unparsable) {
  *unparsable = false;
  auto undecodable = m_undecodable.find(topic.GetId());
  if (undecodable != m_undecodable.end()) {
    *problem = undecodable->second;
    return nullptr;
  }
  const std::string &metaString = topic.GetMetaString();
  if (metaString.empty()) {
    *problem = wxT("The file holds no type description of this topic.");
    return nullptr;
  }
  // Looked up by the text of the description, so topics with the same metastring share one parsed
  // copy.
  auto cached = m_metaCache.find(std::string_view(metaString));
  if (cached != m_metaCache.end()) return cached->second;
  cdr_meta *meta = nullptr;
  cdr_parse(&meta, metaString.c_str());
  // The pointer, not the return code, decides. A failure is not cached, so the next request parses
  // the text again.
  if (meta == nullptr) {
    *unparsable = true;
    *problem = wxT("Failed to deserialize data; cannot parse metastring");
    return nullptr;
  }
  m_metaCache.emplace(std::string_view(metaString), meta);
  return meta;
}

// Decodes on the calling thread and returns the text whole, as PlotField needs it to look up a
// value. The detail view goes through SampleTextWorker instead.
bool DataViewDialog::Decode(const Topic &topic, const std::vector<uint8_t> &payload, std::string *text,
                            wxString *problem) {
  bool unparsable = false;
  cdr_meta *meta = MetaOf(topic, problem, &unparsable);
  if (meta == nullptr) return false;
  if (!DecodeSampleJson(meta, payload.data(), payload.size(), text)) {
    // Bytes that do not fit the type (damaged, or a type from an IDL file that is not the
    // writer's) are said to be so, for this sample only.
    *problem = NotDecodableText(topic, payload.size());
    return false;
  }
  return true;
}

// Names where the type came from, because an IDL file that differs from the writer's type is one
// way to get bytes that do not fit.
wxString DataViewDialog::NotDecodableText(const Topic &topic, uint64_t payloadSize) const {
  auto idlSource = m_idlSource.find(topic.GetId());
  const wxString source = idlSource != m_idlSource.end() ? wxString::Format(wxT("the type from %s"), idlSource->second)
                                                         : wxString(wxT("the type description of the file"));
  return wxString::Format(wxT("Cannot decode this sample (%llu bytes) as %s with %s: the bytes do not fit the type."),
                          static_cast<unsigned long long>(payloadSize), wxString::FromUTF8(topic.GetTypeName()),
                          source);
}

// Shows the sample of a row in the detail: either the reason it cannot be decoded, at once, or a
// placeholder until the worker delivers its text. A row outside the listing, or of an unknown
// topic, leaves the detail as it was.
void DataViewDialog::ShowSample(long row) {
  if (row < 0 || static_cast<uint64_t>(row) >= m_listing.size()) return;
  const uint64_t id = m_listing.IdAt(static_cast<uint64_t>(row));
  // The same sample selected again (a listing that keeps the selection): its text is shown or
  // on its way.
  if (id == m_selectedId && id == m_textSampleId) return;
  // Taken as a copy, because Header's reference would dangle once the cache is emptied.
  const Data sample = Header(id);
  auto topic = m_topicIndex.find(static_cast<int>(sample.GetTopicId()));
  if (topic == m_topicIndex.end()) return;
  wxString problem;
  bool unparsable = false;
  if (m_undecodable.count(topic->second->GetId()) == 0 && topic->second->GetMetaString().empty()) return;
  const cdr_meta *meta = MetaOf(*topic->second, &problem, &unparsable);
  // Returns before m_selectedId is set, so the detail goes on showing the sample it had.
  if (meta == nullptr && unparsable) {
    wxMessageBox(problem, kMessageCaption, wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
    return;
  }
  ShowTimestamp(sample.GetTimestamp());
  // Set before the decoding starts: OnSampleText accepts only a text for the selected sample.
  m_selectedId = id;
  // There is nothing to decode, so the reason becomes the text. Any decoding of the sample
  // selected before is cancelled, or its result could still arrive.
  if (meta == nullptr) {
    if (m_textWorker) m_textWorker->Cancel();
    m_textJob = 0;
    m_textSampleId = id;
    SetDecodingShown(false);
    m_showAllButton->Hide();
    m_dataText->SetValue(problem);
    m_copyButton->Enable(true);
    return;
  }
  StartSampleText(id, *topic->second, kShownElements);
}

// Shows all three readings and the raw nanoseconds, whichever mode the list uses.
void DataViewDialog::ShowTimestamp(uint64_t timestamp) {
  m_timestampText->SetValue(
      FormatTime(timestamp, kUtc, m_firstTimestamp) + wxT(" UTC\n") + FormatTime(timestamp, kLocal, m_firstTimestamp) +
      wxT(" local time, ") + FormatTime(timestamp, kSinceFirst, m_firstTimestamp) +
      wxString::Format(wxT(" after the first sample\n%llu ns since 1970-01-01 UTC"),
                       static_cast<unsigned long long>(timestamp)));
}

// Submits the decoding and puts a placeholder in the detail until OnSampleText replaces it. A
// maxElements of 0 sets no limit; otherwise the worker may leave elements out and report how many.
void DataViewDialog::StartSampleText(uint64_t id, const Topic &topic, uint32_t maxElements) {
  SampleTextWorker::Request request;
  request.source = m_textSource;
  request.sampleId = id;
  request.metaString = topic.GetMetaString();
  request.maxElements = maxElements;
  m_textJob = m_textWorker->Submit(std::move(request));
  m_textSampleId = id;
  m_textLeftOut = 0;
  m_dataText->SetValue(wxString::Format(maxElements == 0 ? wxT("Decoding sample %llu with every element...")
                                                         : wxT("Decoding sample %llu..."),
                                        static_cast<unsigned long long>(id)));
  m_showAllButton->Hide();
  m_copyButton->Enable(false);
  SetDecodingShown(true);
}

// Takes the text worker's result on the window's thread. Both the job and the sample must still be
// the current ones, so quick moves through the list show only the last sample chosen.
void DataViewDialog::OnSampleText() {
  if (!m_textWorker) return;
  std::optional<SampleTextWorker::Result> result = m_textWorker->Take();
  if (!result || result->job != m_textJob || result->sampleId != m_selectedId) return;
  m_textJob = 0;
  SetDecodingShown(false);
  const Data &header = Header(result->sampleId);
  auto topic = m_topicIndex.find(static_cast<int>(header.GetTopicId()));
  using Outcome = SampleTextWorker::Result::Outcome;
  switch (result->outcome) {
    case Outcome::kText:
      // Passed with its length, so the conversion does not have to look for a terminating zero.
      m_dataText->SetValue(wxString::FromUTF8(result->text.data(), result->text.size()));
      m_textLeftOut = result->leftOut;
      if (result->leftOut > 0) {
        // The text says "... N more" where it left elements out; the button offers them.
        m_showAllButton->SetLabel(wxString::Format(wxT("Show &all (%llu more elements)"),
                                                   static_cast<unsigned long long>(result->leftOut)));
        m_showAllButton->Show();
      }
      break;
    case Outcome::kNotDecodable:
      m_dataText->SetValue(topic != m_topicIndex.end() ? NotDecodableText(*topic->second, result->payloadSize)
                                                       : wxString(wxT("Cannot decode this sample.")));
      break;
    case Outcome::kUnreadable:
      m_dataText->SetValue(wxString::Format(wxT("Cannot read sample %llu from the file; it may have been removed or "
                                                "the file damaged."),
                                            static_cast<unsigned long long>(result->sampleId)));
      break;
    case Outcome::kUnparsable:
      m_dataText->SetValue(wxT("Failed to deserialize data; cannot parse metastring"));
      break;
    case Outcome::kFailed:
      m_dataText->SetValue(wxString::Format(wxT("Cannot show sample %llu (%llu bytes): there is not enough memory for "
                                                "its text. Export it to a file instead."),
                                            static_cast<unsigned long long>(result->sampleId),
                                            static_cast<unsigned long long>(result->payloadSize)));
      break;
  }
  m_detailPanel->Layout();
  // Enabled for every outcome: an error message can be copied as well as a decoded sample.
  m_copyButton->Enable(true);
}

// Decodes the selected sample again without a limit. Refused while a decoding runs, since the
// number of elements left out is known only when it ends.
void DataViewDialog::ShowAllElements() {
  if (m_selectedId == 0 || IsDecoding()) return;
  const Data &header = Header(m_selectedId);
  auto topic = m_topicIndex.find(static_cast<int>(header.GetTopicId()));
  if (topic == m_topicIndex.end()) return;
  // Only a text above the threshold asks first, and "No" is the default, so a stray Enter does not
  // start the long layout.
  if (m_textLeftOut > kConfirmShowAll &&
      wxMessageBox(wxString::Format(wxT("Showing all of sample %llu adds %llu elements to the text: the window will "
                                        "not answer for a long while as it lays them out. Export writes the whole "
                                        "sample to a file instead, without holding the window.\n\nShow all the "
                                        "same?"),
                                    static_cast<unsigned long long>(m_selectedId),
                                    static_cast<unsigned long long>(m_textLeftOut)),
                   kMessageCaption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE, this) != wxYES) {
    return;
  }
  StartSampleText(m_selectedId, *topic->second, 0);
}

void DataViewDialog::OnShowAll(wxCommandEvent &) { ShowAllElements(); }

// Puts a line with id, topic and UTC time above the text just as the detail shows it; elements
// left out there are missing here too.
wxString DataViewDialog::SelectedSampleText() const {
  if (m_selectedId == 0) return wxString();
  const Data &header = Header(m_selectedId);
  auto topic = m_topicIndex.find(static_cast<int>(header.GetTopicId()));
  const wxString name = topic != m_topicIndex.end() ? wxString::FromUTF8(topic->second->GetName()) +
                                                          wxT(" (") + wxString::FromUTF8(topic->second->GetTypeName()) +
                                                          wxT(")")
                                                    : wxString();
  return wxString::Format(wxT("sample %llu of %s at %s UTC\n"), static_cast<unsigned long long>(m_selectedId), name,
                          FormatTime(header.GetTimestamp(), kUtc, m_firstTimestamp)) +
         m_dataText->GetValue();
}

void DataViewDialog::OnCopy(wxCommandEvent &) {
  const wxString text = SelectedSampleText();
  if (text.empty()) return;
  // Opens the clipboard and closes it when the method returns. If it cannot be opened, nothing is
  // copied.
  wxClipboardLocker locker;
  if (!locker) return;
  // The clipboard takes ownership of the data object, so it is not deleted here.
  wxTheClipboard->SetData(new wxTextDataObject(text));
  // Asks the system to keep the text after the program has ended.
  wxTheClipboard->Flush();
}

// Writes every listed sample as a JSON line or a CSV row; when it is stopped or a write fails, the
// file is removed. Samples that cannot be read or whose topic is unknown are skipped. Those that
// cannot be decoded are written with their bytes in base64 and the reason.
bool DataViewDialog::ExportListed(const wxString &path, bool csv, wxString *error) {
  const std::string file(path.utf8_str());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error != nullptr) *error = wxString::Format(wxT("Cannot write %s."), path);
    return false;
  }
  auto quote = [this](const std::string &text) {
    // Resets the statement when the lambda returns, after the result has been built, so the next
    // call can bind again.
    rnr::sqlite::ScopedReset reset(m_quoteStatement);
    m_quoteStatement.BindText(1, text);
    return m_quoteStatement.Step() == rnr::sqlite::StepResult::kRow ? m_quoteStatement.ColumnText(0)
                                                                     : std::string("\"\"");
  };
  // Each row must fill these seven columns in this order: a decoded sample leaves the last two
  // empty, another one leaves `value` empty.
  if (csv) out << "id,topic,type,timestamp,value,data_base64,error\r\n";
  std::unique_ptr<wxProgressDialog> progress;
  if (m_listing.size() > kProgressThreshold) {
    progress = std::make_unique<wxProgressDialog>(
        kMessageCaption, wxString::Format(wxT("Writing %s..."), path), 1000, this,
        wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME | wxPD_AUTO_HIDE);
  }
  bool complete = true;
  // Testing the stream here ends the loop at the first failed write instead of reading the rest of
  // the file for nothing.
  for (uint64_t row = 0; row < m_listing.size() && out; ++row) {
    // Asked every 500 rows to keep the dialog cheap. Row 500 of 4000 gives 125 of 1000; row stays
    // below the size, so the bar never reaches 1000 and hides itself early.
    if (progress && row % 500 == 0 && !progress->Update(static_cast<int>(row * 1000 / m_listing.size()))) {
      complete = false;
      break;
    }
    Data sample;
    sample.SetId(m_listing.IdAt(row));
    if (!m_dataSource || m_dataSource->GetSampleHeader(&sample) != 0 || m_dataSource->GetDataPayload(&sample) != 0) {
      continue;
    }
    auto topic = m_topicIndex.find(static_cast<int>(sample.GetTopicId()));
    if (topic == m_topicIndex.end()) continue;
    const std::vector<uint8_t> &bytes = sample.GetPayload();
    const std::string &name = topic->second->GetName(), &type = topic->second->GetTypeName();
    wxString problem;
    bool unparsable = false;
    const cdr_meta *meta = MetaOf(*topic->second, &problem, &unparsable);
    // The value goes to the file as it is written, every element of it: a sample of many
    // megabytes is never held as text.
    if (csv) {
      out << sample.GetId() << ',' << CsvField(name) << ',' << CsvField(type) << ',' << sample.GetTimestamp() << ',';
    } else {
      out << "{\"id\":" << sample.GetId() << ",\"topic\":" << quote(name) << ",\"type\":" << quote(type)
          << ",\"timestamp\":" << sample.GetTimestamp();
    }
    // State of one sample's value across the calls of `write`. `started` records that part of the
    // value went out, after which the sample can no longer be turned into an error entry.
    struct Sink {
      std::ofstream *out;
      bool csv;
      bool started;
      CsvFieldWriter field;
    } sink{&out, csv, false, CsvFieldWriter([&out](const char *text, size_t length) {
             out.write(text, static_cast<std::streamsize>(length));
             return static_cast<bool>(out);
           })};
    // Captures nothing, so that it converts to a plain function pointer; its state comes through
    // `context`. It returns 0 once a write has failed, to stop the decoder.
    auto write = [](void *context, const char *text, size_t length) {
      auto *s = static_cast<Sink *>(context);
      if (s->csv) {
        s->started = true;
        return s->field.Append(text, length) ? 1 : 0;
      }
      // The key is written with the first piece of the value, so a sample that yields no text gets
      // no "value" key at all.
      if (!s->started) *s->out << ",\"value\":";
      s->started = true;
      s->out->write(text, static_cast<std::streamsize>(length));
      return *s->out ? 1 : 0;
    };
    // Stands when there is no description: the sample then takes the undecodable path with the
    // reason MetaOf gave.
    int rc = CDR_JSON_NOT_DECODABLE;
    if (meta != nullptr) {
      rc = cdr_write_json(meta, bytes.data(), bytes.size(), nullptr, write, &sink);
      if (rc == CDR_JSON_NOT_DECODABLE) problem = NotDecodableText(*topic->second, bytes.size());
      if (rc == CDR_JSON_FAILED && !sink.started) problem = wxT("the decoded sample cannot be printed");
    }
    if (rc == CDR_JSON_STOPPED || (rc == CDR_JSON_FAILED && sink.started)) {
      // Part of the value is written: the file cannot be mended.
      out.setstate(std::ios::failbit);
      break;
    }
    const bool decoded = rc == CDR_JSON_OK;
    // An undecodable sample keeps its raw bytes in the export, so it can still be decoded
    // elsewhere with the right type.
    const std::string base64 = decoded ? std::string() : std::string(wxBase64Encode(bytes.data(), bytes.size()).utf8_str());
    const std::string reason = decoded ? std::string() : std::string(problem.utf8_str());
    if (csv) {
      if (decoded) sink.field.Finish();
      out << ',' << base64 << ',' << CsvField(reason) << "\r\n";
    } else {
      if (!decoded) out << ",\"data_base64\":" << quote(base64) << ",\"error\":" << quote(reason);
      out << "}\n";
    }
  }
  // Closing writes out what is still buffered, so a full disk may show only here. The stream must
  // be tested after it, not before.
  out.close();
  if (!complete || !out) {
    std::remove(file.c_str());
    if (error != nullptr) *error = complete ? wxString::Format(wxT("Cannot write %s (is the disk full?); nothing was kept."), path)
                      : wxString(wxT("The export was stopped; nothing was kept."));
    return false;
  }
  return true;
}

void DataViewDialog::OnExport(wxCommandEvent &) {
  wxFileDialog dialog(this, wxT("Export the samples listed"), wxEmptyString, wxT("samples.jsonl"),
                      wxT("JSON lines (*.jsonl)|*.jsonl|CSV (*.csv)|*.csv"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  // The extension counts as well as the filter: "samples.csv" typed under the JSON lines filter is
  // written as CSV.
  const bool csv = dialog.GetFilterIndex() == 1 || dialog.GetPath().Lower().EndsWith(wxT(".csv"));
  wxString error;
  if (!ExportListed(dialog.GetPath(), csv, &error)) {
    wxMessageBox(error, kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, this);
  }
}

// Picks one value out of a decoded sample. Empty when the statement was not prepared, the path
// finds nothing, or the value is not a number.
std::optional<double> DataViewDialog::NumberAt(const std::string &text, const std::string &jsonPath) {
  if (!m_extractStatement.is_prepared()) return std::nullopt;
  rnr::sqlite::ScopedReset reset(m_extractStatement);
  m_extractStatement.BindText(1, text).BindText(2, jsonPath);
  if (m_extractStatement.Step() != rnr::sqlite::StepResult::kRow) return std::nullopt;
  // Strings, booleans, null and absent fields are turned away here; strtod would make a number
  // even of text that has none.
  const std::string type = m_extractStatement.ColumnText(1);
  if (type != "integer" && type != "real") return std::nullopt;
  return std::strtod(m_extractStatement.ColumnText(0).c_str(), nullptr);
}

// Plots one field of the listed samples against the time since the first stored one. Returns null
// with the reason in *error, which must not be null. Samples that cannot be read or decoded, or
// have no number in the field, are left out.
PlotWindow *DataViewDialog::PlotField(const wxString &field, wxString *error) {
  // The comparison with 0 only makes the field a complete condition, so the filter's parser checks
  // it and supplies the JSON path. The condition itself is never evaluated.
  std::optional<SampleFilter> parsed = SampleFilter::Parse(std::string(field.utf8_str()) + " == 0");
  if (!parsed || !parsed->IsCondition()) {
    *error = wxString::Format(wxT("\"%s\" is not a field: name one as position.x or payload[0]."), field);
    return nullptr;
  }
  const std::string path = parsed->JsonPath();
  std::vector<PlotWindow::Point> points;
  // Rounded up so that at most kMaxPlotPoints rows are read: with a limit of 1000, 2500 rows give
  // step 3 and 834 rows. The minimum of 1 keeps an empty listing from dividing by zero below.
  const uint64_t step = std::max<uint64_t>(1, (m_listing.size() + kMaxPlotPoints - 1) / kMaxPlotPoints);
  std::unique_ptr<wxProgressDialog> progress;
  if (m_listing.size() / step > kProgressThreshold) {
    progress = std::make_unique<wxProgressDialog>(kMessageCaption, wxT("Reading the values to plot..."), 1000, this,
                                                  wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE);
  }
  for (uint64_t row = 0; row < m_listing.size(); row += step) {
    if (progress && (row / step) % 500 == 0 &&
        !progress->Update(static_cast<int>(row * 1000 / m_listing.size()))) {
      *error = wxT("The plot was stopped.");
      return nullptr;
    }
    Data sample;
    sample.SetId(m_listing.IdAt(row));
    if (!m_dataSource || m_dataSource->GetSampleHeader(&sample) != 0 || m_dataSource->GetDataPayload(&sample) != 0) {
      continue;
    }
    auto topic = m_topicIndex.find(static_cast<int>(sample.GetTopicId()));
    if (topic == m_topicIndex.end()) continue;
    std::string text;
    wxString problem;
    if (!Decode(*topic->second, sample.GetPayload(), &text, &problem)) continue;
    if (std::optional<double> value = NumberAt(text, path)) {
      // A sample older than the first one wraps in the unsigned subtraction, and the cast turns it
      // negative again: 5 - 8 becomes -3 ns.
      const int64_t since = static_cast<int64_t>(sample.GetTimestamp() - m_firstTimestamp);
      points.push_back({static_cast<double>(since) / 1e9, *value});
    }
  }
  if (points.empty()) {
    *error = wxString::Format(wxT("None of the %llu samples listed has a number in %s."),
                              static_cast<unsigned long long>(m_listing.size()), field);
    return nullptr;
  }
  // Built before the points are moved into the window, as it needs their number. It counts the
  // points plotted, not the samples listed.
  const wxString title = wxString::Format(wxT("%s of %zu samples"), field, points.size()) +
                         (step > 1 ? wxString::Format(wxT(" (every %llu. listed)"), static_cast<unsigned long long>(step))
                                   : wxString());
  // The dialog is the parent, so the plot window is deleted with it at the latest; callers do not
  // delete it.
  return new PlotWindow(this, title, field, std::move(points));
}

void DataViewDialog::OnPlot(wxCommandEvent &) {
  // A condition in the filter names the field the user is looking at.
  wxString field;
  // Drops the "$." that begins the JSON path, so "$.position.x" is offered as "position.x".
  if (m_filter && m_filter->IsCondition()) field = wxString::FromUTF8(m_filter->JsonPath().substr(2));
  wxTextEntryDialog ask(this, wxT("The numeric field to plot over time, as position.x or payload[0]:"),
                        wxT("Plot a field"), field);
  if (ask.ShowModal() != wxID_OK) return;
  wxString error;
  // Trim() cuts the spaces at the end and Trim(false) those at the start.
  if (PlotField(ask.GetValue().Trim().Trim(false), &error) == nullptr) {
    wxMessageBox(error, kMessageCaption, wxOK | wxICON_INFORMATION | wxCENTRE, this);
  }
}

void DataViewDialog::OnCharHook(wxKeyEvent &event) {
  // Esc closes the browser, as it closes every dialog; in the filter field it first empties it.
  if (event.GetKeyCode() != WXK_ESCAPE) {
    // Without Skip the key would stop here and never reach the control that has the focus.
    event.Skip();
    return;
  }
  if (FindFocus() == m_filterText && !m_filterText->IsEmpty()) {
    m_filterText->Clear();
    // Clearing the field does not apply the filter, since that waits for Enter, so the unfiltered
    // listing is started here.
    SetFilter(wxString());
    return;
  }
  Close();
}

// The settings are borrowed and used again in OnClose, so they must live until the dialog is
// closed. Null means that widths are neither restored nor saved.
void DataViewDialog::SetSettings(Settings *settings) {
  m_settings = settings;
  if (m_settings == nullptr) return;
  const std::vector<int> widths = m_settings->GetBrowserColumnWidths();
  // Widths saved for another number of columns, or none saved yet, leave the default widths in
  // place.
  if (widths.size() != static_cast<size_t>(m_dataList->GetColumnCount())) return;
  for (size_t i = 0; i < widths.size(); ++i) m_dataList->SetColumnWidth(static_cast<int>(i), widths[i]);
}

// Saves the column widths while the list still exists, then ends the dialog. The timer is stopped
// first, so it cannot start another listing after the cancel.
void DataViewDialog::OnClose(wxCloseEvent &) {
  m_liveTimer.Stop();
  // A listing under way stops now, not when the window is finally deleted.
  if (m_worker) m_worker->Cancel();
  m_job = 0;
  if (m_settings != nullptr) {
    std::vector<int> widths;
    for (int i = 0; i < m_dataList->GetColumnCount(); ++i) widths.push_back(m_dataList->GetColumnWidth(i));
    m_settings->SetBrowserColumnWidths(widths);
  }
  // A modal dialog only leaves its loop here, and whoever called ShowModal deletes it. Otherwise
  // Destroy lets wxWidgets delete the window once it is safe to do so.
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  } else {
    Destroy();
  }
}
