// The record browser as a test sees it: its controls read the way a person reads them, rows
// selected and topics checked with the events a person's clicks send.
#ifndef RNR_TESTS_GUI_BROWSER_PROBE_H
#define RNR_TESTS_GUI_BROWSER_PROBE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data_view_dialog.h"
#include "sqlite_data_source.h"

namespace rnr::test {

// Reaches the browser's controls the way a person sees them.
class Browser : public DataViewDialog {
 public:
  Browser() : DataViewDialog(nullptr, wxID_ANY, "Data") {}
  wxString CountLabel() const { return m_totalCountText->GetLabel(); }
  wxString Timestamp() const { return m_timestampText->GetValue(); }
  wxString Text() const { return m_dataText->GetValue(); }
  wxCheckListBox *Topics() const { return m_topicCheckList; }
  unsigned Rows() const { return static_cast<wxDataViewVirtualListModel *>(m_dataList->GetModel())->GetCount(); }
  wxString Cell(unsigned row, unsigned column) const {
    wxVariant value;
    m_dataList->GetModel()->GetValue(value, Item(row), column);
    return value.GetString();
  }
  wxDataViewItem Item(unsigned row) const {
    return static_cast<wxDataViewVirtualListModel *>(m_dataList->GetModel())->GetItem(row);
  }
  void Select(unsigned row) {
    m_dataList->Select(Item(row));
    wxDataViewEvent event(wxEVT_DATAVIEW_SELECTION_CHANGED, m_dataList, Item(row));
    m_dataList->ProcessWindowEvent(event);
  }
  void Check(unsigned item, bool check) {
    m_topicCheckList->Check(item, check);
    wxCommandEvent event(wxEVT_CHECKLISTBOX, m_topicCheckList->GetId());
    event.SetInt(static_cast<int>(item));
    m_topicCheckList->ProcessWindowEvent(event);
  }
};

inline std::shared_ptr<DataSource> OpenSource(const std::string &path) {
  auto source = std::make_shared<SqliteDataSource>();
  EXPECT_TRUE(source->Open(path));
  return source;
}

}  // namespace rnr::test

#endif
