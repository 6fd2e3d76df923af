#include "rnr_gui_frame.h"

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
    : RnrGuiFrameBase(nullptr, wxID_ANY, wxT("QueltDDS RnR"), wxDefaultPosition, wxSize(560, 640),
                      wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
      m_handler(handler) {
  m_toolBar->SetToolNormalBitmap(wxID_NEW, wxArtProvider::GetBitmapBundle(wxART_NEW, wxART_TOOLBAR));
  m_toolBar->SetToolNormalBitmap(wxID_OPEN, wxArtProvider::GetBitmapBundle(wxART_FILE_OPEN, wxART_TOOLBAR));
  m_addTopicButton->SetBitmap(wxArtProvider::GetBitmapBundle(wxART_PLUS, wxART_BUTTON));
  m_removeTopicButton->SetBitmap(wxArtProvider::GetBitmapBundle(wxART_MINUS, wxART_BUTTON));
  // Realized again so that the tool bar shows the replaced bitmaps, whatever the toolkit port.
  m_toolBar->Realize();
}

RnrGuidFrame::~RnrGuidFrame() = default;

void RnrGuidFrame::SetStatus(RnrStatusKind status) {
  struct Row {
    const wxChar *runLabel;
    bool run, stop, addTopic, removeTopic, domainId, seeData;
  };
  static const Row rows[] = {
      {wxT("Record"), true, false, true, true, true, false},     // ReadyToRecord
      {wxT("Record"), false, true, false, false, false, false},  // Recording
      {wxT("Replay"), true, false, false, false, true, true},    // ReadyToReplay
      {wxT("Replay"), false, true, false, false, false, false},  // Replaying
  };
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
}

void RnrGuidFrame::SetRecentFiles(const std::vector<wxString> &paths) {
  while (m_recentMenu->GetMenuItemCount() > 0) m_recentMenu->Destroy(m_recentMenu->FindItemByPosition(0));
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
};

wxString CountText(uint64_t stored, uint64_t lost) {
  wxString text = wxString::Format(wxT("%llu"), static_cast<unsigned long long>(stored));
  if (lost > 0) text += wxString::Format(wxT(" (%llu lost)"), static_cast<unsigned long long>(lost));
  return text;
}

// A row without a type name counts every type its topic is recorded with.
std::vector<TopicRow> MakeRows(const TopicList &topics, const RecordingCounts *counts) {
  std::vector<TopicRow> rows;
  std::vector<bool> shown(counts != nullptr ? counts->topics.size() : 0, false);
  for (const auto &[topicName, typeName] : topics) {
    TopicRow row{topicName, typeName.empty() ? wxString(kAnyTypeLabel) : typeName, wxString()};
    if (counts != nullptr) {
      uint64_t stored = 0, lost = 0;
      for (size_t i = 0; i < counts->topics.size(); ++i) {
        const TopicCount &count = counts->topics[i];
        if (count.topicName != topicName || (!typeName.empty() && count.typeName != typeName)) continue;
        stored += count.stored;
        lost += count.lost;
        shown[i] = true;
      }
      row.stored = CountText(stored, lost);
    }
    rows.push_back(std::move(row));
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const TopicCount &count = counts->topics[i];
    if (!shown[i]) rows.push_back({count.topicName, count.typeName, CountText(count.stored, count.lost)});
  }
  return rows;
}

}  // namespace

void RnrGuidFrame::SetTopicList(const TopicList &topics, const RecordingCounts *counts) {
  const std::vector<TopicRow> rows = MakeRows(topics, counts);
  wxDataViewListStore *store = m_topicList->GetStore();
  // The counts change every second while the rows stay: rows rewritten in place keep the
  // user's scroll position and selection.
  bool sameRows = store->GetItemCount() == rows.size();
  for (unsigned i = 0; sameRows && i < rows.size(); ++i) {
    sameRows = m_topicList->GetTextValue(i, 0) == rows[i].topicName &&
               m_topicList->GetTextValue(i, 1) == rows[i].typeName;
  }
  Freeze();
  if (sameRows) {
    for (unsigned i = 0; i < rows.size(); ++i) {
      if (m_topicList->GetTextValue(i, 2) != rows[i].stored) m_topicList->SetTextValue(rows[i].stored, i, 2);
    }
  } else {
    store->DeleteAllItems();
    wxVector<wxVariant> row(3);
    for (const TopicRow &r : rows) {
      row[0] = r.topicName;
      row[1] = r.typeName;
      row[2] = r.stored;
      m_topicList->AppendItem(row);
    }
  }
  Thaw();
  const bool showsCounts = counts != nullptr;
  if (showsCounts != m_showsCounts) {
    m_showsCounts = showsCounts;
    HideTopics(m_topicsHidden);
  }
}

void RnrGuidFrame::HideTopics(bool hide) {
  m_topicsHidden = hide;
  m_topicList->Show(!hide || m_showsCounts);
  m_addTopicButton->Show(!hide);
  m_removeTopicButton->Show(!hide);
  // Hiding leaves the layout as it is, so that the buttons below do not move under the pointer.
  if (!hide || m_showsCounts) Layout();
}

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
  m_handler->ProcessEventLocally(event);
}

void RnrGuidFrame::OnClickedLogClear(wxCommandEvent &) { m_logText->Clear(); }

bool RnrGuidFrame::ProcessEvent(wxEvent &event) {
  if (RnrGuiFrameBase::ProcessEvent(event)) return true;
  return m_handler != nullptr && m_handler->ProcessEvent(event);
}
