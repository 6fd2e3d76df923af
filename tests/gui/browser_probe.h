// The record browser as a test sees it: its controls read the way a person reads them, rows
// selected and topics checked with the events a person's clicks send. Listings are made in the
// background: Check and Filter wait, running the toolkit's events, until the list shows the
// result; Send... only send the event.
#ifndef RNR_TESTS_GUI_BROWSER_PROBE_H
#define RNR_TESTS_GUI_BROWSER_PROBE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/utils.h>

#include "data_view_dialog.h"
#include "sqlite_data_source.h"

namespace rnr::test {

// Reaches the browser's controls the way a person sees them.
class Browser : public DataViewDialog {
 public:
  Browser() : DataViewDialog(nullptr, wxID_ANY, "Data") {}
  explicit Browser(wxWindow *parent) : DataViewDialog(parent, wxID_ANY, "Data") {}
  wxString CountLabel() const { return m_totalCountText->GetLabel(); }
  wxString Timestamp() const { return m_timestampText->GetValue(); }
  wxString Text() const { return m_dataText->GetValue(); }
  wxCheckListBox *Topics() const { return m_topicCheckList; }
  unsigned Rows() const { return static_cast<unsigned>(m_dataList->GetItemCount()); }
  // Columns: 0 id, 1 time, 2 topic, 3 type name; the text the list draws.
  wxString Cell(unsigned row, unsigned column) const { return m_dataList->GetItemText(row, column); }
  // A click on a row: the list's selection event.
  void SendSelect(unsigned row) {
    wxListEvent event(wxEVT_LIST_ITEM_SELECTED, m_dataList->GetId());
    event.SetEventObject(m_dataList);
    event.m_itemIndex = static_cast<long>(row);
    m_dataList->ProcessWindowEvent(event);
  }
  // A click on a row, then the wait until its text is shown.
  void Select(unsigned row) {
    SendSelect(row);
    WaitForText();
  }
  // Runs the toolkit's events until the selected sample's text is shown; false after `timeoutMs`.
  bool WaitForText(int timeoutMs = 60000) {
    for (int waited = 0; IsDecoding() && waited < timeoutMs; waited += 2) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
      wxMilliSleep(2);
    }
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(IsDecoding()) << "the sample's text took longer than " << timeoutMs << " ms";
    return !IsDecoding();
  }
  bool BusyShown() const { return m_decodingIndicator->IsShown(); }
  bool ShowAllShown() const { return m_showAllButton->IsShown(); }
  wxString ShowAllLabel() const { return m_showAllButton->GetLabel(); }
  // A click on Show all, then the wait until the whole text is shown.
  void ClickShowAll() {
    wxCommandEvent click(wxEVT_BUTTON, m_showAllButton->GetId());
    click.SetEventObject(m_showAllButton);
    m_showAllButton->ProcessWindowEvent(click);
    WaitForText();
  }
  // Text typed into the filter field, then Enter.
  void SendFilter(const wxString &text) {
    m_filterText->SetValue(text);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, m_filterText->GetId());
    enter.SetEventObject(m_filterText);
    enter.SetString(text);
    m_filterText->ProcessWindowEvent(enter);
  }
  void Filter(const wxString &text) {
    SendFilter(text);
    WaitForListing();
  }
  // Runs the toolkit's events until the listing under way is shown; false after `timeoutMs`.
  bool WaitForListing(int timeoutMs = 60000) {
    for (int waited = 0; IsListing() && waited < timeoutMs; waited += 2) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
      wxMilliSleep(2);
    }
    // The worker's last word may still be queued.
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(IsListing()) << "the listing took longer than " << timeoutMs << " ms";
    return !IsListing();
  }
  void ChooseTime(int index) {
    m_timeChoice->SetSelection(index);
    wxCommandEvent chosen(wxEVT_CHOICE, m_timeChoice->GetId());
    chosen.SetEventObject(m_timeChoice);
    chosen.SetInt(index);
    m_timeChoice->ProcessWindowEvent(chosen);
  }
  bool CanCopy() const { return m_copyButton->IsEnabled(); }
  wxListCtrl *List() const { return m_dataList; }
  void SendCheck(unsigned item, bool check) {
    m_topicCheckList->Check(item, check);
    wxCommandEvent event(wxEVT_CHECKLISTBOX, m_topicCheckList->GetId());
    event.SetInt(static_cast<int>(item));
    m_topicCheckList->ProcessWindowEvent(event);
  }
  void Check(unsigned item, bool check) {
    SendCheck(item, check);
    WaitForListing();
  }
};

inline std::shared_ptr<DataSource> OpenSource(const std::string &path) {
  auto source = std::make_shared<SqliteDataSource>();
  EXPECT_TRUE(source->Open(path));
  return source;
}

}  // namespace rnr::test

#endif
