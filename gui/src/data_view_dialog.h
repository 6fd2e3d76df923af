// The record browser: the topics of a record file, the samples of the checked topics, and the
// selected sample decoded to text through its topic's metastring, or, for a topic the file holds
// without one, through the type of the same name from the IDL files setting.
#ifndef RNR_GUI_DATA_VIEW_DIALOG_H
#define RNR_GUI_DATA_VIEW_DIALOG_H

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <wx/dataview.h>

#include "data_source.h"
#include "gui.h"

struct cdr_meta;
namespace rnr::core {
class IdlTypes;
}

class DataViewDialog : public DataViewDialogFb {
 public:
  DataViewDialog(wxWindow *parent, wxWindowID id, const wxString &title);
  ~DataViewDialog() override;

  // The types for topics without a type description; before SetDataSource. Null: none.
  void SetIdlTypes(const std::shared_ptr<rnr::core::IdlTypes> &types) { m_idlTypes = types; }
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
  // Gives each topic without a metastring the IDL type of its name, or the text that says why
  // its samples cannot be decoded.
  void ResolveMissingDescriptions();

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
  std::vector<Data> m_sampleList;
  // Rows are fetched on demand from m_sampleList, so a list of millions of samples costs no
  // row objects; row i shows element i, its item is i + 1.
  wxObjectDataPtr<SampleListModel> m_model;

  wxDECLARE_EVENT_TABLE();
};

#endif
