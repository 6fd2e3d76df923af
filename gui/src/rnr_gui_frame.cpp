#include "rnr_gui_frame.h"

#include <wx/artprov.h>

// Registered in this order at static initialisation, before the application starts.
wxDEFINE_EVENT(wxEVT_STATUS_CHANGED, wxStatusChangedEvent);
wxDEFINE_EVENT(wxEVT_REMOVE_TOPIC_BTN_CLICKED, wxTopicEvent);
wxDEFINE_EVENT(wxEVT_REPLAY_FINISHED, wxCommandEvent);

wxStatusChangedEvent::wxStatusChangedEvent(RnrStatusKind newStatus, RnrStatusKind oldStatus)
    : wxCommandEvent(wxEVT_STATUS_CHANGED, 0), newStatus(newStatus), oldStatus(oldStatus) {}

wxTopicEvent::wxTopicEvent(wxEventType type, int id) : wxCommandEvent(type, id) {}

wxBEGIN_EVENT_TABLE(RnrGuidFrame, RnrGuiFrameBase)
  EVT_BUTTON(ID_REMOVE_TOPIC, RnrGuidFrame::OnClickedTopicRemove)
  EVT_BUTTON(ID_LOG_CLEAR, RnrGuidFrame::OnClickedLogClear)
wxEND_EVENT_TABLE()

RnrGuidFrame::RnrGuidFrame(wxEvtHandler *handler)
    : RnrGuiFrameBase(nullptr, wxID_ANY, wxT("QueltDDS RnR"), wxDefaultPosition, wxSize(500, 500),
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
}

void RnrGuidFrame::SetTopicList(const TopicList &topics) {
  Freeze();
  m_topicList->GetStore()->DeleteAllItems();
  wxVector<wxVariant> row(2);
  for (const auto &[topicName, typeName] : topics) {
    row[0] = topicName;
    row[1] = typeName.empty() ? wxString(kAnyTypeLabel) : typeName;
    m_topicList->AppendItem(row);
  }
  Thaw();
}

void RnrGuidFrame::HideTopics(bool hide) {
  m_topicList->Show(!hide);
  m_addTopicButton->Show(!hide);
  m_removeTopicButton->Show(!hide);
  if (!hide) Layout();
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
