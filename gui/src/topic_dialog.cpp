/*
 * Polls a survey of a DDS domain once a second, turns each topic found into a row of names, counts
 * and texts, and fills the name fields from the row the user picks. A new snapshot is compared
 * with m_rows, and the list is rebuilt only when they differ; m_rows and the list must match index
 * by index, since a selected row number is looked up in m_rows. The survey runs from the
 * constructor until StopSurvey, which every way of accepting or closing the dialog reaches.
 */
#include "topic_dialog.h"

#include <algorithm>

#include <wx/msgdlg.h>

#include "rnr/domain_survey.h"
#include "rnr/partitions.h"
#include "rnr_gui_frame.h"

namespace {

using rnr::core::SurveyEndpoint;
using rnr::core::SurveyTopic;

// "yes" when every writer offers XTypes type information, "no" when none does, else "k of n";
// a topic without writers is judged by its readers.
std::string TypeInformationText(const SurveyTopic &topic) {
  const std::vector<SurveyEndpoint> &endpoints = topic.writers.empty() ? topic.readers : topic.writers;
  size_t with = 0;
  for (const SurveyEndpoint &endpoint : endpoints) with += endpoint.has_type_information ? 1 : 0;
  if (with == endpoints.size()) return "yes";
  if (with == 0) return "no";
  // Reached only for a mixed topic: two of three writers with type information give "2 of 3".
  return std::to_string(with) + " of " + std::to_string(endpoints.size());
}

// The partitions of the topic's writers, each named once.
std::string PartitionsOfWriters(const SurveyTopic &topic) {
  std::vector<std::string> names;
  for (const SurveyEndpoint &endpoint : topic.writers) {
    std::vector<std::string> of_writer = endpoint.partitions;
    // A writer that lists no partitions still adds one entry, so it is not lost among writers that
    // do name some.
    if (of_writer.empty()) of_writer.push_back("");
    for (const std::string &name : of_writer) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names.empty() ? std::string() : rnr::core::PartitionsText(names);
}

// The vendors of the topic's writers and readers, each named once, writers' first.
std::string VendorsText(const SurveyTopic &topic) {
  std::vector<std::string> names;
  // The list holds pointers so that neither endpoint vector is copied; writers come first, which
  // fixes the order of the names.
  for (const auto *endpoints : {&topic.writers, &topic.readers}) {
    for (const SurveyEndpoint &endpoint : *endpoints) {
      std::string name = rnr::core::VendorText(endpoint.vendor_id);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

wxBEGIN_EVENT_TABLE(TopicDialog, TopicInputDialog)
  EVT_BUTTON(wxID_OK, TopicDialog::OnOk)
  EVT_TIMER(wxID_ANY, TopicDialog::OnTimer)
  EVT_DATAVIEW_SELECTION_CHANGED(ID_SURVEY_LIST, TopicDialog::OnRowSelected)
  EVT_DATAVIEW_ITEM_ACTIVATED(ID_SURVEY_LIST, TopicDialog::OnRowActivated)
wxEND_EVENT_TABLE()

bool TopicDialog::Row::operator==(const Row &other) const {
  // Compares every field, because RefreshSurvey redraws only on a difference: a field added to Row
  // but not here would go stale on screen.
  return topicName == other.topicName && typeName == other.typeName && writers == other.writers &&
         readers == other.readers && vendors == other.vendors && typeInformation == other.typeInformation &&
         partitions == other.partitions;
}

TopicDialog::TopicDialog(wxWindow *parent, int domainId)
    : TopicInputDialog(parent, wxID_ANY, wxT("New topic"), wxDefaultPosition, wxDefaultSize,
                       wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_domainId(domainId),
      m_survey(std::make_unique<rnr::core::DomainSurvey>()),
      m_timer(this) {
  if (!m_survey->Start(domainId)) {
    // A null survey makes later RefreshSurvey calls return at once, and the timer is never
    // started; the two name fields still work.
    m_survey.reset();
    m_surveyStatusText->SetLabel(wxString::Format(
        wxT("Cannot look at domain %d: joining it failed (see the log; is the DDS configuration in "
            "CYCLONEDDS_URI valid?). Type the names in."),
        domainId));
    m_surveyList->Enable(false);
    return;
  }
  // Fills the list now, as the first timer tick comes a second later.
  RefreshSurvey();
  m_timer.Start(1000, wxTIMER_CONTINUOUS);
}

TopicDialog::~TopicDialog() { StopSurvey(); }

void TopicDialog::StopSurvey() {
  // The timer stops first, so no tick is left to ask for a survey that is gone. Calling this twice
  // is harmless, which matters because the destructor calls it again after EndModal.
  m_timer.Stop();
  m_survey.reset();
}

void TopicDialog::EndModal(int returnCode) {
  // Leaves the domain before the modal loop ends, so the survey is already gone when the caller
  // goes on after ShowModal.
  StopSurvey();
  TopicInputDialog::EndModal(returnCode);
}

void TopicDialog::OnTimer(wxTimerEvent &) { RefreshSurvey(); }

void TopicDialog::RefreshSurvey() {
  if (m_survey == nullptr) return;
  std::vector<Row> rows;
  for (const SurveyTopic &topic : m_survey->Snapshot()) {
    rows.push_back(Row{topic.topic_name, topic.type_name, topic.writers.size(), topic.readers.size(),
                       VendorsText(topic), TypeInformationText(topic), PartitionsOfWriters(topic)});
  }
  m_surveyStatusText->SetLabel(
      rows.empty() ? wxString::Format(wxT("Nothing found on domain %d yet; the list follows the domain."), m_domainId)
                   : wxString::Format(wxT("On domain %d now: pick a row to fill in the names."), m_domainId));
  // An unchanged domain leaves the list alone, so the user's selection and scroll position are not
  // disturbed every second.
  if (rows == m_rows) return;

  // The selection follows its topic and type to their new row.
  const int selected = m_surveyList->GetSelectedRow();
  // Points into the old m_rows, so it may be used only until m_rows is replaced below.
  const Row *kept = selected >= 0 && static_cast<size_t>(selected) < m_rows.size() ? &m_rows[selected] : nullptr;
  int reselect = wxNOT_FOUND;
  // Clearing and reselecting can raise selection events; the flag keeps OnRowSelected from
  // overwriting what the user has typed meanwhile.
  m_refreshing = true;
  m_surveyList->Freeze();
  m_surveyList->DeleteAllItems();
  wxVector<wxVariant> values(7);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row &row = rows[i];
    values[0] = wxString::FromUTF8(row.topicName);
    values[1] = wxString::FromUTF8(row.typeName);
    values[2] = wxString::Format(wxT("%zu"), row.writers);
    values[3] = wxString::Format(wxT("%zu"), row.readers);
    values[4] = wxString::FromUTF8(row.vendors);
    values[5] = wxString::FromUTF8(row.typeInformation);
    values[6] = wxString::FromUTF8(row.partitions);
    m_surveyList->AppendItem(values);
    // Name and type together identify a row, because one topic name can appear with two different
    // types.
    if (kept != nullptr && kept->topicName == row.topicName && kept->typeName == row.typeName) {
      reselect = static_cast<int>(i);
    }
  }
  if (reselect != wxNOT_FOUND) m_surveyList->SelectRow(reselect);
  m_surveyList->Thaw();
  // Replaced before the flag is cleared, so that a handler acting on a selection finds the rows
  // that the list now shows.
  m_rows = std::move(rows);
  m_refreshing = false;
}

bool TopicDialog::FillFromSelection() {
  const int selected = m_surveyList->GetSelectedRow();
  // With no selection the row is wxNOT_FOUND, which is -1; it must be ruled out before the cast,
  // which would turn it into a huge index.
  if (selected < 0 || static_cast<size_t>(selected) >= m_rows.size()) return false;
  m_nameText->SetValue(wxString::FromUTF8(m_rows[selected].topicName));
  m_typeNameText->SetValue(wxString::FromUTF8(m_rows[selected].typeName));
  return true;
}

void TopicDialog::OnRowSelected(wxDataViewEvent &) {
  if (!m_refreshing) FillFromSelection();
}

void TopicDialog::OnRowActivated(wxDataViewEvent &) {
  if (!FillFromSelection()) return;
  // Activating a row sends the event of an OK click, so it passes the same checks in OnOk as the
  // button.
  wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
  ok.SetEventObject(m_buttonSizerOK);
  m_buttonSizerOK->ProcessWindowEvent(ok);
}

void TopicDialog::OnOk(wxCommandEvent &) {
  wxString topicName = m_nameText->GetValue();
  wxString typeName = m_typeNameText->GetValue();
  // Trims the right end only: a name made of blanks becomes empty and is refused, while leading
  // blanks stay part of the name.
  topicName.Trim(true);
  typeName.Trim(true);
  if (topicName.empty()) {
    wxMessageBox(wxT("topic name is empty"), kMessageCaption, wxOK | wxCENTRE, this);
    return;
  }
  // Stored before the dialog ends, since the caller reads them once ShowModal has returned.
  m_topicName = topicName;
  m_typeName = typeName;
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    // Not shown modally: the answer is kept for the caller.
    StopSurvey();
    SetReturnCode(wxID_OK);
    Hide();
  }
}
