// The record browser: the topics of a record file, the samples of the checked topics (narrowed
// by a text or a field condition on their decoded values), and the selected sample decoded to
// text through its topic's metastring, or, for a topic the file holds without one, through the
// type of the same name from the IDL files setting. It is not modal: several may be open at
// once, each on a file of its own; a file being recorded is read again as it grows.
//
// Listings other than the first are made on a thread of the browser's own (ListingWorker), so
// that the window answers while millions of samples are looked through: the list shows the
// previous listing, the count label the progress, until the new one replaces it.
//
// The selected sample's text is made on another thread (SampleTextWorker): the detail shows
// "Decoding..." and a busy indicator meanwhile, and a newer selection supersedes it. Long
// sequences and arrays show their first kShownElements elements and a last element
// "\u2026 N more"; Show all asks for every element. Export always writes every element.
#ifndef RNR_GUI_DATA_VIEW_DIALOG_H
#define RNR_GUI_DATA_VIEW_DIALOG_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <wx/listctrl.h>
#include <wx/timer.h>

#include "data_source.h"
#include "gui.h"
#include "listing_worker.h"
#include "sample_text_worker.h"
#include "rnr/sqlite.h"
#include "sample_filter.h"

struct cdr_meta;
class PlotWindow;
class Settings;
namespace rnr::core {
class IdlTypes;
}

class DataViewDialog : public DataViewDialogFb {
 public:
  // How the Time column shows a sample's reception time.
  enum TimeMode { kUtc = 0, kLocal = 1, kSinceFirst = 2 };

  DataViewDialog(wxWindow *parent, wxWindowID id, const wxString &title);
  ~DataViewDialog() override;

  // The types for topics without a type description; before SetDataSource. Null: none.
  void SetIdlTypes(const std::shared_ptr<rnr::core::IdlTypes> &types) { m_idlTypes = types; }
  // Where the widths of the sample list's columns are kept: they are set from it now and
  // written back when the browser closes. Null: not kept. Must outlive the browser.
  void SetSettings(Settings *settings);
  // Loads the topics and lists every sample of the file: at once when its ids have no gap,
  // otherwise in the background, as UpdateDataList.
  void SetDataSource(const std::shared_ptr<DataSource> &source);
  // Starts listing the samples of the checked topics, or of all topics when none is checked,
  // that meet the filter, in the background; a listing under way is dropped. The list keeps
  // showing what it showed until the new listing is done; the selection stays where the new
  // listing holds it.
  void UpdateDataList();
  // The samples listed: row r shows sample GetListing().IdAt(r).
  const SampleIndex &GetListing() const { return m_listing; }
  // Whether a listing is being made in the background and not yet shown.
  bool IsListing() const { return m_job != 0; }
  // Reads the rows a recording added since the file was last read, in the background; keeps
  // the selection. Nothing while a listing is under way: it covers the file up to its start,
  // and the next look reads the rest.
  void RefreshIfGrown();
  // Applies a filter (empty: none); what the filter field's Enter does. Starts a listing as
  // UpdateDataList does.
  bool SetFilter(const wxString &text);
  void SetTimeMode(TimeMode mode);
  // Writes the samples listed to `path`, as JSON lines (one object per sample, as `rnr dump`
  // prints) or as CSV (the columns of `rnr dump --format csv`). False with *error on failure;
  // a file that could not be written whole is removed.
  bool ExportListed(const wxString &path, bool csv, wxString *error);
  // Opens a window with a plot of `field` ("position.x", as in a condition) over the time of the
  // listed samples that have a number there, at most kMaxPlotPoints of them spread evenly over
  // the list. Null with *error when none has.
  static constexpr uint64_t kMaxPlotPoints = 100000;
  PlotWindow *PlotField(const wxString &field, wxString *error);
  // The text Copy puts on the clipboard: the selected sample's header and decoded text.
  wxString SelectedSampleText() const;
  // The most elements of each sequence and array that the detail shows until Show all.
  static constexpr uint32_t kShownElements = 1000;
  // Whether the selected sample's text is being made and not yet shown.
  bool IsDecoding() const { return m_textJob != 0; }
  // What Show all does: makes the selected sample's text again with every element. When more
  // than kConfirmShowAll elements were left out it asks first: the text control then holds
  // hundreds of megabytes and the window does not answer while the toolkit lays them out.
  static constexpr uint64_t kConfirmShowAll = 1000000;
  void ShowAllElements();

  void OnChangedCheckedBox(wxCommandEvent &event);
  void OnSelectedDataListItem(wxListEvent &event);

  // How many distinct metastrings have been parsed and kept.
  size_t GetParsedMetaCount() const { return m_metaCache.size(); }
  // Human text of a reception time in nanoseconds since the Unix epoch.
  static wxString FormatTime(uint64_t timestamp, TimeMode mode, uint64_t firstTimestamp);

 private:
  void ReleaseMetaCache();
  // Gives each topic without a metastring the IDL type of its name, or the text that says why
  // its samples cannot be decoded.
  void ResolveMissingDescriptions();
  // Rebuilds the topic check list from m_topicList, keeping the checked topic ids checked.
  void ShowTopics(const std::vector<int> &checkedIds);
  std::vector<int> CheckedTopicIds() const;
  // The topic id and timestamp of a listed sample, read on demand and kept for a while.
  const Data &Header(uint64_t id) const;
  wxString CellText(long row, long column) const;
  void ShowSample(long row);
  void ClearDetail();
  // The parsed type of a topic; null with *problem when it has none or it cannot be parsed.
  cdr_meta *MetaOf(const Topic &topic, wxString *problem, bool *unparsable);
  // The sample's value as indented JSON text; false with *problem when it cannot be decoded.
  bool Decode(const Topic &topic, const std::vector<uint8_t> &payload, std::string *text, wxString *problem);
  // What the detail says of a sample whose bytes do not fit its topic's type.
  wxString NotDecodableText(const Topic &topic, uint64_t payloadSize) const;
  // The timestamp box of the detail.
  void ShowTimestamp(uint64_t timestamp);
  // Hands the worker the making of sample `id`'s text; the detail is busy until it is shown.
  void StartSampleText(uint64_t id, const Topic &topic, uint32_t maxElements);
  // What the worker told: the selected sample's text, or why there is none.
  void OnSampleText();
  void OnShowAll(wxCommandEvent &event);
  void SetDecodingShown(bool decoding);
  void UpdateCountLabel();
  // Hands the worker a listing of the file from afterId on.
  void StartListing(int64_t afterId, int64_t upToId);
  // What the worker told: progress in the count label, or the listing when it is done.
  void OnListingProgress();

  void OnTimeChoice(wxCommandEvent &event);
  void OnFilterEnter(wxCommandEvent &event);
  void OnExport(wxCommandEvent &event);
  void OnCopy(wxCommandEvent &event);
  void OnPlot(wxCommandEvent &event);
  // The number at `jsonPath` of a decoded value, if it holds one there.
  std::optional<double> NumberAt(const std::string &text, const std::string &jsonPath);
  void OnCharHook(wxKeyEvent &event);
  void OnClose(wxCloseEvent &event);
  void OnLiveTimer(wxTimerEvent &event);

  std::shared_ptr<DataSource> m_dataSource;
  std::shared_ptr<rnr::core::IdlTypes> m_idlTypes;
  // Per topic id: where the type comes from when it is not the file ("idl/file.idl"), and the
  // explanation shown for the samples of a topic that has no type at all.
  std::unordered_map<int, wxString> m_idlSource;
  std::unordered_map<int, wxString> m_undecodable;
  std::unordered_map<int, const Topic *> m_topicIndex;
  // The samples the recording lost, per topic id, for the topics that lost any, and in all.
  std::map<int, int64_t> m_lost;
  int64_t m_lostTotal = 0;
  // Keys view the metastrings held by m_topicList; emptied before that list changes.
  std::unordered_map<std::string_view, cdr_meta *> m_metaCache;
  std::vector<Topic> m_topicList;
  // The samples listed: row r shows sample m_listing.IdAt(r).
  SampleIndex m_listing;
  // Headers of the rows drawn lately; emptied when it grows past a few screens.
  mutable std::unordered_map<uint64_t, Data> m_headers;
  // The reception time of the file's first stored sample; the Time column counts from it.
  uint64_t m_firstTimestamp = 0;
  TimeMode m_timeMode = kUtc;
  std::optional<SampleFilter> m_filter;
  // The id of the selected sample, 0 when none.
  uint64_t m_selectedId = 0;
  // The greatest sample id when the file was last read.
  int64_t m_lastId = 0;
  // The samples of the checked topics before the filter: the "of N" of the count label.
  uint64_t m_unfiltered = 0;
  // The source the worker reads with (a connection of its own), the job whose result the list
  // waits for, and whether that job adds to the listing (rows a recording added) or replaces it.
  std::shared_ptr<DataSource> m_workerSource;
  uint64_t m_job = 0;
  bool m_jobAppends = false;
  // JSON work (quoting names for export, fields for conditions) on a connection to no file.
  rnr::sqlite::Connection m_jsonDb;
  rnr::sqlite::Statement m_quoteStatement;
  rnr::sqlite::Statement m_extractStatement;
  wxTimer m_liveTimer;
  Settings *m_settings = nullptr;
  // The source the text worker reads with (a connection of its own), the job whose text the
  // detail waits for (0: none), and the sample whose text is shown or being made.
  std::shared_ptr<DataSource> m_textSource;
  uint64_t m_textJob = 0;
  uint64_t m_textSampleId = 0;
  // The elements the shown text left out.
  uint64_t m_textLeftOut = 0;
  std::unique_ptr<SampleTextWorker> m_textWorker;
  // Last, so that it goes first: its thread is stopped and joined before anything it reports to.
  std::unique_ptr<ListingWorker> m_worker;

  wxDECLARE_EVENT_TABLE();
};

#endif
