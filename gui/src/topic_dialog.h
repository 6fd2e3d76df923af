// The topic dialog: a topic name and an optional type name, and beside them what is on the
// domain right now (a DomainSurvey of the main window's domain, read every second while the
// dialog is open); picking a row fills both fields in.
#ifndef RNR_GUI_TOPIC_DIALOG_H
#define RNR_GUI_TOPIC_DIALOG_H

#include <memory>
#include <string>
#include <vector>

#include <wx/timer.h>

#include "gui.h"

namespace rnr::core {
class DomainSurvey;
}

class TopicDialog : public TopicInputDialog {
 public:
  // Joins domainId to look at it; when that fails the dialog says why and works without a list.
  TopicDialog(wxWindow *parent, int domainId);
  ~TopicDialog() override;

  // The accepted names, trailing blanks removed; an empty type name records whatever type the
  // topic's writers announce.
  const wxString &GetTopicName() const { return m_topicName; }
  const wxString &GetTypeName() const { return m_typeName; }

  // Reads the survey and shows what changed, keeping the selected row; the timer calls it.
  void RefreshSurvey();
  // Leaves the domain; the list keeps what it showed last.
  void StopSurvey();
  void EndModal(int returnCode) override;

 private:
  struct Row {
    std::string topicName;
    std::string typeName;
    size_t writers = 0;
    size_t readers = 0;
    std::string vendors;
    std::string typeInformation;
    std::string partitions;
    bool operator==(const Row &other) const;
  };

  void OnOk(wxCommandEvent &event);
  void OnTimer(wxTimerEvent &event);
  void OnRowSelected(wxDataViewEvent &event);
  void OnRowActivated(wxDataViewEvent &event);
  // Fills the name fields from the list's selected row; false when none is selected.
  bool FillFromSelection();

  int m_domainId;
  std::unique_ptr<rnr::core::DomainSurvey> m_survey;
  wxTimer m_timer;
  std::vector<Row> m_rows;  // what the list shows, row by row
  bool m_refreshing = false;
  wxString m_topicName;
  wxString m_typeName;

  wxDECLARE_EVENT_TABLE();
};

#endif
