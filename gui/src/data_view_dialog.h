// The record browser: the topics of a record file, the samples of the checked topics, and the
// selected sample decoded to text through its topic's metastring.
#ifndef RNR_GUI_DATA_VIEW_DIALOG_H
#define RNR_GUI_DATA_VIEW_DIALOG_H

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <wx/dataview.h>

#include "data_source.h"
#include "gui.h"

struct cdr_meta;

class DataViewDialog : public DataViewDialogFb {
 public:
  DataViewDialog(wxWindow *parent, wxWindowID id, const wxString &title);
  ~DataViewDialog() override;

  // Loads the topics and lists every sample of the file.
  void SetDataSource(const std::shared_ptr<DataSource> &source);
  // Lists the samples of the checked topics, or of all topics when none is checked.
  void UpdateDataList();

  void OnChangedCheckedBox(wxCommandEvent &event);
  void OnSelectedDataListItem(wxDataViewEvent &event);

  // How many distinct metastrings have been parsed and kept.
  size_t GetParsedMetaCount() const { return m_metaCache.size(); }

 private:
  class SampleListModel;

  void ReleaseMetaCache();

  std::shared_ptr<DataSource> m_dataSource;
  std::unordered_map<int, const Topic *> m_topicIndex;
  // Keys view the metastrings held by m_topicList; emptied before that list changes.
  std::unordered_map<std::string_view, cdr_meta *> m_metaCache;
  std::vector<Topic> m_topicList;
  std::vector<Data> m_sampleList;
  // Rows are fetched on demand from m_sampleList, so a list of millions of samples costs no
  // row objects; row i shows element i, its item is i + 1.
  wxObjectDataPtr<SampleListModel> m_model;

  wxDECLARE_EVENT_TABLE();
};

#endif
