#include "data_view_dialog.h"

#include <wx/log.h>
#include <wx/msgdlg.h>
#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "queltdds/cdr.h"
#include "rnr/idl_types.h"
#include "rnr_gui_frame.h"

class DataViewDialog::SampleListModel : public wxDataViewVirtualListModel {
 public:
  explicit SampleListModel(const DataViewDialog *dialog) : m_dialog(dialog) {}
  // The control may outlive the dialog's members while the window tree is torn down.
  void Detach() { m_dialog = nullptr; }

  unsigned int GetColumnCount() const override { return 3; }
  wxString GetColumnType(unsigned int) const override { return wxT("string"); }

  void GetValueByRow(wxVariant &variant, unsigned int row, unsigned int column) const override {
    if (m_dialog == nullptr || row >= m_dialog->m_sampleList.size()) {
      variant = wxString();
      return;
    }
    const Data &sample = m_dialog->m_sampleList[row];
    if (column == 0) {
      variant = wxString::Format(wxT("%llu"), static_cast<unsigned long long>(sample.GetId()));
      return;
    }
    auto topic = m_dialog->m_topicIndex.find(static_cast<int>(sample.GetTopicId()));
    if (topic == m_dialog->m_topicIndex.end()) {
      variant = wxString();
    } else if (column == 1) {
      variant = wxString::FromUTF8(topic->second->GetName());
    } else {
      variant = wxString::FromUTF8(topic->second->GetTypeName());
    }
  }

  bool SetValueByRow(const wxVariant &, unsigned int, unsigned int) override { return false; }

 private:
  const DataViewDialog *m_dialog;
};

wxBEGIN_EVENT_TABLE(DataViewDialog, DataViewDialogFb)
  EVT_CHECKLISTBOX(wxID_ANY, DataViewDialog::OnChangedCheckedBox)
  EVT_DATAVIEW_SELECTION_CHANGED(ID_DATA_LIST, DataViewDialog::OnSelectedDataListItem)
wxEND_EVENT_TABLE()

DataViewDialog::DataViewDialog(wxWindow *parent, wxWindowID id, const wxString &title)
    : DataViewDialogFb(parent, id, title, wxDefaultPosition, wxSize(598, 403),
                       wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_model(new SampleListModel(this)) {
  m_dataList->AssociateModel(m_model.get());
#ifdef __WXGTK__
  // All rows are one line of text: in fixed height mode the tree view measures one row instead
  // of every row of a million-sample list. The mode requires columns of fixed sizing; they stay
  // resizable by the user.
  GtkTreeView *view = GTK_TREE_VIEW(m_dataList->GtkGetTreeView());
  for (unsigned i = 0; i < m_dataList->GetColumnCount(); ++i) {
    GtkTreeViewColumn *column = gtk_tree_view_get_column(view, static_cast<int>(i));
    int width = gtk_tree_view_column_get_width(column);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, width > 80 ? width : 80);
  }
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
#endif
}

DataViewDialog::~DataViewDialog() {
  ReleaseMetaCache();
  // The control outlives this object's members for a moment: leave it an empty, detached model.
  m_model->Detach();
  m_model->Reset(0);
}

void DataViewDialog::ReleaseMetaCache() {
  for (auto &entry : m_metaCache) cdr_free_meta(entry.second);
  m_metaCache.clear();
}

void DataViewDialog::SetDataSource(const std::shared_ptr<DataSource> &source) {
  m_dataSource = source;
  ReleaseMetaCache();
  m_topicIndex.clear();
  m_sampleList.clear();
  m_model->Reset(0);
  m_topicList.clear();
  m_idlSource.clear();
  m_undecodable.clear();
  m_lost.clear();
  m_lostTotal = 0;
  if (m_dataSource) m_dataSource->GetTopics(&m_topicList);
  if (m_dataSource && m_dataSource->GetLostCounts(&m_lost) != 0) {
    wxLogWarning("Cannot read which samples the recording lost; the counts shown may be incomplete.");
  }
  for (const auto &entry : m_lost) m_lostTotal += entry.second;
  ResolveMissingDescriptions();

  m_topicCheckList->Freeze();
  m_topicCheckList->Clear();
  for (const Topic &topic : m_topicList) {
    m_topicIndex.emplace(topic.GetId(), &topic);
    wxString label = wxString::FromUTF8(topic.GetName()) + wxT("(") + wxString(topic.GetTypeName().c_str(), wxConvLibc) +
                     wxT(")");
    auto lost = m_lost.find(topic.GetId());
    if (lost != m_lost.end()) label += wxString::Format(wxT(": %lld lost"), static_cast<long long>(lost->second));
    m_topicCheckList->Append(label, reinterpret_cast<void *>(static_cast<intptr_t>(topic.GetId())));
  }
  m_topicCheckList->Thaw();
  UpdateDataList();
}

void DataViewDialog::ResolveMissingDescriptions() {
  for (Topic &topic : m_topicList) {
    if (!topic.GetMetaString().empty()) continue;
    const wxString typeName = wxString::FromUTF8(topic.GetTypeName());
    const wxString noDescription = wxString::Format(
        wxT("The file holds no type description of %s: its writers offered no type information while it was "
            "recorded, so its samples are stored undecoded."),
        typeName);
    std::optional<rnr::core::IdlTypes::Found> found;
    if (m_idlTypes != nullptr) found = m_idlTypes->Find(topic.GetTypeName());
    if (found && !found->metastring.empty()) {
      topic.SetMetaString(found->metastring);
      m_idlSource[topic.GetId()] = wxString::FromUTF8(found->file);
    } else if (found) {
      m_undecodable[topic.GetId()] =
          noDescription + wxString::Format(wxT("\n\n%s defines %s, but that type cannot describe a topic: %s"),
                                           wxString::FromUTF8(found->file), typeName,
                                           wxString::FromUTF8(found->error));
    } else {
      wxString advice = wxString::Format(
          wxT("\n\nTo decode them, add an IDL file that defines %s under Settings > IDL files, then open the data "
              "again."),
          typeName);
      if (m_idlTypes != nullptr && !m_idlTypes->empty()) {
        advice = wxString::Format(wxT("\n\nNone of the IDL files (%s) defines %s. Add one that does under "
                                      "Settings > IDL files, then open the data again."),
                                  wxString::FromUTF8(m_idlTypes->FileList()), typeName);
      }
      m_undecodable[topic.GetId()] = noDescription + advice;
    }
  }
}

void DataViewDialog::UpdateDataList() {
  wxArrayInt checked;
  m_topicCheckList->GetCheckedItems(checked);
  std::vector<Topic> selection;
  if (checked.empty()) {
    selection = m_topicList;
  } else {
    for (int item : checked) {
      Topic topic;
      topic.SetId(static_cast<int>(reinterpret_cast<intptr_t>(m_topicCheckList->GetClientData(item))));
      selection.push_back(std::move(topic));
    }
  }
  m_sampleList.clear();
  if (m_dataSource) m_dataSource->GetDataWithoutPayloadByTopicIdList(selection, &m_sampleList);
  wxString count = wxString::Format(wxT("Total count: %zu"), m_sampleList.size());
  // A recording that lost samples is told from a complete one at a glance.
  if (m_lostTotal > 0) {
    count += wxString::Format(m_lostTotal == 1 ? wxT(" (the recording lost %lld sample)")
                                               : wxT(" (the recording lost %lld samples)"),
                              static_cast<long long>(m_lostTotal));
  }
  m_totalCountText->SetLabel(count);

  m_dataList->Freeze();
  m_model->Reset(static_cast<unsigned int>(m_sampleList.size()));
  m_dataList->Thaw();
}

void DataViewDialog::OnChangedCheckedBox(wxCommandEvent &) { UpdateDataList(); }

namespace {

int ReplaceText(void *context, const char *text, size_t length) {
  static_cast<std::string *>(context)->assign(text, length);
  return 1;
}

}  // namespace

void DataViewDialog::OnSelectedDataListItem(wxDataViewEvent &event) {
  wxDataViewItem item = event.GetItem();
  if (!item.IsOk()) return;
  unsigned int row = m_model->GetRow(item);
  if (row >= m_sampleList.size()) return;

  Data sample = m_sampleList[row];
  if (m_dataSource) m_dataSource->GetDataPayload(&sample);

  auto topic = m_topicIndex.find(static_cast<int>(sample.GetTopicId()));
  if (topic == m_topicIndex.end()) return;
  const wxString timestamp = wxString::Format(wxT("%llu"), static_cast<unsigned long long>(sample.GetTimestamp()));
  auto undecodable = m_undecodable.find(topic->second->GetId());
  if (undecodable != m_undecodable.end()) {
    m_timestampText->SetValue(timestamp);
    m_dataText->SetValue(undecodable->second);
    return;
  }
  const std::string &metaString = topic->second->GetMetaString();
  if (metaString.empty()) return;

  cdr_meta *meta = nullptr;
  auto cached = m_metaCache.find(std::string_view(metaString));
  if (cached != m_metaCache.end()) {
    meta = cached->second;
  } else {
    cdr_parse(&meta, metaString.c_str());
    if (meta == nullptr) {
      wxMessageBox(wxT("Failed to deserialize data; cannot parse metastring"), kMessageCaption,
                   wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
      return;
    }
    m_metaCache.emplace(std::string_view(metaString), meta);
  }

  std::vector<uint8_t> buffer(sample.GetPayload());
  void *obj = nullptr;
  xcdr_deserialize(meta, buffer.data(), static_cast<uint32_t>(buffer.size()), &obj);
  std::string text;
  if (obj != nullptr) {
    cdr_dump_data_v2(meta, obj, &ReplaceText, &text, 3);
    cdr_free(meta, obj);
  }
  m_timestampText->SetValue(timestamp);
  if (obj != nullptr) {
    m_dataText->SetValue(wxString::FromUTF8(text));
    return;
  }
  // Bytes that do not fit the type (damaged, or a type from an IDL file that is not the
  // writer's) are said to be so, for this sample only.
  auto idlSource = m_idlSource.find(topic->second->GetId());
  const wxString source = idlSource != m_idlSource.end()
                              ? wxString::Format(wxT("the type from %s"), idlSource->second)
                              : wxString(wxT("the type description of the file"));
  m_dataText->SetValue(wxString::Format(wxT("Cannot decode this sample (%zu bytes) as %s with %s: the bytes do not "
                                            "fit the type."),
                                        sample.GetPayload().size(), wxString::FromUTF8(topic->second->GetTypeName()),
                                        source));
}
