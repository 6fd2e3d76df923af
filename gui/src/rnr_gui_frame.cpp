/*
 * Presents the recorder's state in the main window and turns clicks on it into events. SetStatus
 * comes first: it picks the controls that can be used and decides whether the counts column speaks
 * of a recording or a replay, which SetTopicList then reads to word its rows. ShowReplayProgress
 * stores the round length that SliderPositionNs needs to turn the thumb's place back into recorded
 * time. What the frame does not handle itself goes on to the handler through ProcessEvent, while a
 * topic removal is sent to it directly.
 */
#include "rnr_gui_frame.h"

#include <algorithm>

#include <wx/artprov.h>

// Registered in this order at static initialisation, before the application starts.
wxDEFINE_EVENT(wxEVT_STATUS_CHANGED, wxStatusChangedEvent);
wxDEFINE_EVENT(wxEVT_REMOVE_TOPIC_BTN_CLICKED, wxTopicEvent);
wxDEFINE_EVENT(wxEVT_REPLAY_FINISHED, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_RECORDING_COUNTS, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_RECORDING_ENDED, wxCommandEvent);

wxStatusChangedEvent::wxStatusChangedEvent(RnrStatusKind newStatus, RnrStatusKind oldStatus)
    : wxCommandEvent(wxEVT_STATUS_CHANGED, 0), newStatus(newStatus), oldStatus(oldStatus) {}

wxTopicEvent::wxTopicEvent(wxEventType type, int id) : wxCommandEvent(type, id) {}

wxBEGIN_EVENT_TABLE(RnrGuidFrame, RnrGuiFrameBase)
  EVT_BUTTON(ID_REMOVE_TOPIC, RnrGuidFrame::OnClickedTopicRemove)
  EVT_BUTTON(ID_LOG_CLEAR, RnrGuidFrame::OnClickedLogClear)
wxEND_EVENT_TABLE()

RnrGuidFrame::RnrGuidFrame(wxEvtHandler *handler)
    : RnrGuiFrameBase(nullptr, wxID_ANY, wxT("QueltDDS RnR"), wxDefaultPosition, wxSize(560, 760),
                      wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
      m_handler(handler) {
  m_toolBar->SetToolNormalBitmap(wxID_NEW, wxArtProvider::GetBitmapBundle(wxART_NEW, wxART_TOOLBAR));
  m_toolBar->SetToolNormalBitmap(wxID_OPEN, wxArtProvider::GetBitmapBundle(wxART_FILE_OPEN, wxART_TOOLBAR));
  m_addTopicButton->SetBitmap(wxArtProvider::GetBitmapBundle(wxART_PLUS, wxART_BUTTON));
  m_removeTopicButton->SetBitmap(wxArtProvider::GetBitmapBundle(wxART_MINUS, wxART_BUTTON));
  for (const ReplayRateChoice &rate : kReplayRates) m_rateChoice->Append(rate.label);
  // Entry 1 of kReplayRates is the recorded speed, 1×; ShowReplaySettings falls back on the same
  // index, so reordering the table means changing both.
  m_rateChoice->SetSelection(1);
  // Progress updates keep arriving during a drag, and would pull the thumb away from the pointer
  // without this flag. Skip lets the other handlers of the scroll event run as well.
  m_positionSlider->Bind(wxEVT_SCROLL_THUMBTRACK, [this](wxScrollEvent &event) {
    m_sliderHeld = true;
    event.Skip();
  });
  m_positionSlider->Bind(wxEVT_SCROLL_THUMBRELEASE, [this](wxScrollEvent &event) {
    m_sliderHeld = false;
    event.Skip();
  });
  // Realized again so that the tool bar shows the replaced bitmaps, whatever the toolkit port.
  m_toolBar->Realize();
}

RnrGuidFrame::~RnrGuidFrame() = default;

void RnrGuidFrame::SetStatus(RnrStatusKind status) {
  struct Row {
    const wxChar *runLabel;
    bool run, stop, addTopic, removeTopic, domainId, seeData;
  };
  // Indexed by the status value, so the rows must keep the order of RnrStatusKind; a new status
  // needs a row here and a wider range check below.
  static const Row rows[] = {
      {wxT("Record"), true, false, true, true, true, false},     // ReadyToRecord
      {wxT("Record"), false, true, false, false, false, false},  // Recording
      {wxT("Replay"), true, false, false, true, true, true},     // ReadyToReplay: "−" leaves a topic out
      {wxT("Replay"), false, true, false, false, false, false},  // Replaying
  };
  // A value outside the enum would read past the table; the window then stays as it was.
  if (status < ReadyToRecord || status > Replaying) return;
  const Row &row = rows[status];
  m_runButton->SetLabel(row.runLabel);
  m_runButton->Enable(row.run);
  m_stopButton->Enable(row.stop);
  m_addTopicButton->Enable(row.addTopic);
  m_removeTopicButton->Enable(row.removeTopic);
  m_domainIdSpin->Enable(row.domainId);
  m_seeDataButton->Enable(row.seeData);
  m_recordAllCheck->Enable(status == ReadyToRecord);
  // The settings are those of the next replay; the controls act on the running one.
  const bool replayMethod = status == ReadyToReplay || status == Replaying;
  m_rateChoice->Enable(status == ReadyToReplay);
  m_loopCheck->Enable(status == ReadyToReplay);
  m_sourceTimeItem->Enable(status != Replaying);
  m_pauseButton->Enable(status == Replaying);
  m_stepButton->Enable(status == Replaying);
  m_positionSlider->Enable(status == Replaying);
  // A replay can end while the thumb is still held. A flag left set would keep the slider from
  // following the next replay.
  if (status != Replaying) m_sliderHeld = false;
  // The counts column: what a recording stored, or what a replay wrote.
  m_replayCounts = replayMethod;
  const wxString countTitle = replayMethod ? wxT("Written") : wxT("Stored");
  if (m_storedColumn->GetTitle() != countTitle) m_storedColumn->SetTitle(countTitle);
  // Shown, hidden and laid out only on a real change, so going from ReadyToReplay to Replaying
  // moves nothing. The recursive search is for a box that sits in a nested sizer.
  if (m_replayBox->GetStaticBox()->IsShown() != replayMethod) {
    GetSizer()->Show(m_replayBox, replayMethod, true);
    Layout();
  }
}

// Cuts to tenths instead of rounding: 62580000000 ns gives 625 tenths, shown as "00:01:02.5".
// Hours do not wrap into days, so 100 hours reads "100:00:00.0", and a negative time reads as
// zero.
wxString RecordedTimeText(int64_t ns) {
  if (ns < 0) ns = 0;
  const int64_t tenths = ns / 100000000;
  const long long seconds = static_cast<long long>(tenths / 10);
  return wxString::Format(wxT("%02lld:%02lld:%02lld.%lld"), seconds / 3600, (seconds / 60) % 60, seconds % 60,
                          static_cast<long long>(tenths % 10));
}

void RnrGuidFrame::ShowReplaySettings(double rate, bool loop, bool recordedSourceTime) {
  m_sourceTimeItem->Check(recordedSourceTime);
  int selection = 1;
  for (size_t i = 0; i < sizeof kReplayRates / sizeof kReplayRates[0]; ++i) {
    // An exact comparison, so a rate that is not in the table, such as 3.0, leaves the choice at
    // 1×.
    if (kReplayRates[i].rate == rate) selection = static_cast<int>(i);
  }
  m_rateChoice->SetSelection(selection);
  m_loopCheck->SetValue(loop);
}

// Scales the slider's value to the round length last given to ShowReplayProgress: with a range of
// 0 to 1000 and a round of 60 s, value 250 is 15 s. Before the first progress, or after it was
// emptied, the length is 0 and so is the result.
int64_t RnrGuidFrame::SliderPositionNs() const {
  const int range = m_positionSlider->GetMax() - m_positionSlider->GetMin();
  if (range <= 0) return 0;
  // In long double: a round of days in nanoseconds times the slider's range exceeds 64 bits.
  return static_cast<int64_t>(static_cast<long double>(m_sliderRoundNs) * m_positionSlider->GetValue() / range);
}

void RnrGuidFrame::ShowReplayProgress(const ReplayProgress *progress) {
  if (progress == nullptr) {
    m_progressGauge->SetValue(0);
    m_progressText->SetLabel(wxT(" "));
    m_positionSlider->SetValue(0);
    m_sliderRoundNs = 0;
    m_pauseButton->SetLabel(wxT("Pause"));
    return;
  }
  const ReplayProgress &p = *progress;
  // The bar and the percentage: the samples of every round when the rounds are counted, the
  // recorded time of the round otherwise.
  double fraction = 0;
  // Stays 0 for a replay that runs until stopped, which has no final number of samples; the
  // recorded time then drives the bar.
  const uint64_t total = p.rounds > 0 ? p.samplesPerRound * static_cast<uint64_t>(p.rounds) : 0;
  if (p.rounds > 0 && total > 0) {
    // Failed samples count as done, otherwise a replay with failures would never fill the bar.
    // With 2 rounds of 500 samples, 740 written and 10 failed make 750 of 1000, or 75%.
    fraction = static_cast<double>(p.written + p.failedSamples) / static_cast<double>(total);
  } else if (p.roundLengthNs > 0) {
    fraction = static_cast<double>(p.positionNs) / static_cast<double>(p.roundLengthNs);
  }
  // The position may lie outside the round, so the fraction is clamped before it sets the gauge
  // and the percentage.
  fraction = std::min(1.0, std::max(0.0, fraction));
  m_progressGauge->SetValue(static_cast<int>(fraction * m_progressGauge->GetRange()));
  wxString text = RecordedTimeText(p.positionNs) + wxT(" / ") + RecordedTimeText(p.roundLengthNs);
  if (p.rounds > 0) {
    text += wxString::Format(wxT(", %llu / %llu samples"), static_cast<unsigned long long>(p.written),
                             static_cast<unsigned long long>(total));
  } else {
    text += wxString::Format(wxT(", %llu samples"), static_cast<unsigned long long>(p.written));
  }
  if (p.failedSamples > 0) {
    text += wxString::Format(wxT(" (%llu failed)"), static_cast<unsigned long long>(p.failedSamples));
  }
  // Cut, not rounded: 0.999 shows as 99%, and 100% appears only once the fraction is really 1.
  text += wxString::Format(wxT(", %d%%"), static_cast<int>(fraction * 100));
  if (p.rounds != 1) {
    text += p.rounds > 0 ? wxString::Format(wxT(", round %d of %d"), p.round, p.rounds)
                         : wxString::Format(wxT(", round %d"), p.round);
  }
  if (p.paused) text += wxT(", paused");
  // Setting an equal label again would only cause needless repainting, as progress arrives
  // repeatedly.
  if (m_progressText->GetLabel() != text) m_progressText->SetLabel(text);
  // Stored even while the thumb is held, so that SliderPositionNs converts a drag with the current
  // length.
  m_sliderRoundNs = p.roundLengthNs;
  if (!m_sliderHeld) {
    const int range = m_positionSlider->GetMax() - m_positionSlider->GetMin();
    // The reverse of SliderPositionNs, in long double for the same reason: 15 s of a 60 s round on
    // a range of 1000 gives 250. A round without length puts the thumb at the start.
    const int value = p.roundLengthNs > 0
                          ? static_cast<int>(static_cast<long double>(p.positionNs) * range / p.roundLengthNs)
                          : 0;
    m_positionSlider->SetValue(std::min(range, std::max(0, value)));
  }
  m_pauseButton->SetLabel(p.paused ? wxT("Resume") : wxT("Pause"));
}

void RnrGuidFrame::SetRecentFiles(const std::vector<wxString> &paths) {
  while (m_recentMenu->GetMenuItemCount() > 0) m_recentMenu->Destroy(m_recentMenu->FindItemByPosition(0));
  // An entry's id minus ID_RECENT_FILE_FIRST is its index in `paths`. Paths that would need an id
  // beyond ID_RECENT_FILE_LAST are left out, so the ids never run into those of other commands.
  for (size_t i = 0; i < paths.size() && ID_RECENT_FILE_FIRST + static_cast<int>(i) <= ID_RECENT_FILE_LAST; ++i) {
    // "&" would make the next letter a mnemonic.
    wxString label = paths[i];
    label.Replace(wxT("&"), wxT("&&"));
    m_recentMenu->Append(ID_RECENT_FILE_FIRST + static_cast<int>(i), label, wxT("Open ") + paths[i]);
  }
  m_fileMenu->Enable(ID_RECENT_MENU, !paths.empty());
}

namespace {

struct TopicRow {
  wxString topicName;
  wxString typeName;
  wxString stored;
  wxString partitions;
};

// `lostWord` names the samples that did not make it: lost by a recording, failed in a replay.
wxString CountText(uint64_t stored, uint64_t lost, const wxChar *lostWord) {
  wxString text = wxString::Format(wxT("%llu"), static_cast<unsigned long long>(stored));
  if (lost > 0) text += wxString::Format(wxT(" (%llu %s)"), static_cast<unsigned long long>(lost), lostWord);
  return text;
}

// A row without a type name counts every type its topic is recorded with.
std::vector<TopicRow> MakeRows(const TopicList &topics, const RecordingCounts *counts, const wxChar *lostWord) {
  std::vector<TopicRow> rows;
  // One flag per counted topic, set when a listed row has taken its count in. Without counts the
  // vector is empty, which also keeps the last loop from touching the null pointer.
  std::vector<bool> shown(counts != nullptr ? counts->topics.size() : 0, false);
  for (const auto &[topicName, typeName] : topics) {
    TopicRow row{topicName, typeName.empty() ? wxString(kAnyTypeLabel) : typeName, wxString(), wxString()};
    if (counts != nullptr) {
      uint64_t stored = 0, lost = 0;
      for (size_t i = 0; i < counts->topics.size(); ++i) {
        const TopicCount &count = counts->topics[i];
        // An empty type name matches on the topic alone: with 100 samples of "pose" under one type
        // and 20 under another, the row shows "120". A count is added to every row it matches, so
        // a row with the type and one without it both include it.
        if (count.topicName != topicName || (!typeName.empty() && count.typeName != typeName)) continue;
        stored += count.stored;
        lost += count.lost;
        shown[i] = true;
      }
      row.stored = CountText(stored, lost, lostWord);
    }
    rows.push_back(std::move(row));
  }
  // What no listed row claimed, as when everything is recorded, follows in the order of the
  // counts.
  for (size_t i = 0; i < shown.size(); ++i) {
    const TopicCount &count = counts->topics[i];
    if (!shown[i]) {
      rows.push_back({count.topicName, count.typeName, CountText(count.stored, count.lost, lostWord), wxString()});
    }
  }
  return rows;
}

}  // namespace

void RnrGuidFrame::SetTopicList(const TopicList &topics, const RecordingCounts *counts,
                                const TopicPartitions *partitions) {
  std::vector<TopicRow> rows = MakeRows(topics, counts, m_replayCounts ? wxT("failed") : wxT("lost"));
  if (partitions != nullptr) {
    for (TopicRow &row : rows) {
      auto found = partitions->find({row.topicName, row.typeName});
      if (found != partitions->end()) row.partitions = found->second;
    }
  }
  wxDataViewListStore *store = m_topicList->GetStore();
  // The counts change every second while the rows stay: rows rewritten in place keep the
  // user's scroll position and selection.
  bool sameRows = store->GetItemCount() == rows.size();
  // Only the names decide whether the rows are the same; a changed count or partition text is
  // handled cell by cell below.
  for (unsigned i = 0; sameRows && i < rows.size(); ++i) {
    sameRows = m_topicList->GetTextValue(i, 0) == rows[i].topicName &&
               m_topicList->GetTextValue(i, 1) == rows[i].typeName;
  }
  // Holds back repainting until Thaw, so that a rebuilt list does not flicker.
  Freeze();
  if (sameRows) {
    for (unsigned i = 0; i < rows.size(); ++i) {
      if (m_topicList->GetTextValue(i, 2) != rows[i].stored) m_topicList->SetTextValue(rows[i].stored, i, 2);
      if (m_topicList->GetTextValue(i, 3) != rows[i].partitions) m_topicList->SetTextValue(rows[i].partitions, i, 3);
    }
  } else {
    store->DeleteAllItems();
    wxVector<wxVariant> row(4);
    for (const TopicRow &r : rows) {
      row[0] = r.topicName;
      row[1] = r.typeName;
      row[2] = r.stored;
      row[3] = r.partitions;
      m_topicList->AppendItem(row);
    }
  }
  Thaw();
  const bool showsCounts = counts != nullptr;
  // Whether a hidden list must appear depends on the counts, so the visibility is worked out again
  // when they come or go. The flag has to be set before the call, because HideTopics reads it.
  if (showsCounts != m_showsCounts) {
    m_showsCounts = showsCounts;
    HideTopics(m_topicsHidden);
  }
}

// Remembers the choice so that SetTopicList can apply it again later.
void RnrGuidFrame::HideTopics(bool hide) {
  m_topicsHidden = hide;
  m_topicList->Show(!hide || m_showsCounts);
  m_addTopicButton->Show(!hide);
  m_removeTopicButton->Show(!hide);
  // Hiding leaves the layout as it is, so that the buttons below do not move under the pointer.
  if (!hide || m_showsCounts) Layout();
}

// Only asks for the removal: the list keeps its row until SetTopicList is called with the new
// topics. Nothing is sent when no row is selected.
void RnrGuidFrame::OnClickedTopicRemove(wxCommandEvent &) {
  wxDataViewItem item = m_topicList->GetSelection();
  if (!item.IsOk()) return;
  int row = m_topicList->GetStore()->GetRow(item);
  if (row == wxNOT_FOUND) return;
  wxTopicEvent event(wxEVT_REMOVE_TOPIC_BTN_CLICKED, wxID_ANY);
  event.SetEventObject(this);
  event.topicName = m_topicList->GetTextValue(row, 0);
  event.typeName = m_topicList->GetTextValue(row, 1);
  // No IDL type name has parentheses: the label stands only for the empty type name.
  if (event.typeName == kAnyTypeLabel) event.typeName.clear();
  // Handled before the call returns, so the event can live on the stack. Sent straight to the
  // handler, it does not climb through parent windows.
  m_handler->ProcessEventLocally(event);
}

void RnrGuidFrame::OnClickedLogClear(wxCommandEvent &) { m_logText->Clear(); }

// The frame's own handlers come first and the handler gets only what they leave or skip. Command
// events of child controls climb to the frame, so clicks without an entry in the event table reach
// the handler this way.
bool RnrGuidFrame::ProcessEvent(wxEvent &event) {
  if (RnrGuiFrameBase::ProcessEvent(event)) return true;
  return m_handler != nullptr && m_handler->ProcessEvent(event);
}
