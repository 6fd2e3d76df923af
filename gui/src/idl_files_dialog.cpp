#include "idl_files_dialog.h"

#include <algorithm>
#include <string>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "rnr/idl_types.h"
#include "rnr_gui_frame.h"

wxBEGIN_EVENT_TABLE(IdlFilesDialog, IdlFilesDialogBase)
  EVT_BUTTON(ID_IDL_ADD, IdlFilesDialog::OnAdd)
  EVT_BUTTON(ID_IDL_REMOVE, IdlFilesDialog::OnRemove)
  EVT_BUTTON(wxID_OK, IdlFilesDialog::OnOk)
  EVT_LISTBOX(ID_IDL_LIST, IdlFilesDialog::OnListSelection)
wxEND_EVENT_TABLE()

IdlFilesDialog::IdlFilesDialog(wxWindow *parent, const std::vector<wxString> &files) : IdlFilesDialogBase(parent) {
  for (const wxString &file : files) m_fileList->Append(file);
  UpdateButtons();
}

IdlFilesDialog::~IdlFilesDialog() = default;

std::vector<wxString> IdlFilesDialog::GetFiles() const {
  std::vector<wxString> files;
  for (unsigned i = 0; i < m_fileList->GetCount(); ++i) files.push_back(m_fileList->GetString(i));
  return files;
}

void IdlFilesDialog::UpdateButtons() { m_removeButton->Enable(m_fileList->GetSelection() != wxNOT_FOUND); }

void IdlFilesDialog::OnListSelection(wxCommandEvent &) { UpdateButtons(); }

void IdlFilesDialog::OnAdd(wxCommandEvent &) {
  // The picker opens where the last file of the list is.
  wxString folder;
  if (m_fileList->GetCount() > 0) folder = wxFileName(m_fileList->GetString(m_fileList->GetCount() - 1)).GetPath();
  wxFileDialog picker(this, wxT("Select an IDL file"), folder, wxEmptyString,
                      wxT("IDL files (*.idl)|*.idl|All files (*)|*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (picker.ShowModal() != wxID_OK) return;
  const wxString path = picker.GetPath();
  // A file already listed is selected rather than listed twice.
  int index = m_fileList->FindString(path, true);
  if (index == wxNOT_FOUND) index = m_fileList->Append(path);
  m_fileList->SetSelection(index);
  UpdateButtons();
}

void IdlFilesDialog::OnRemove(wxCommandEvent &) {
  const int selected = m_fileList->GetSelection();
  if (selected == wxNOT_FOUND) return;
  m_fileList->Delete(static_cast<unsigned>(selected));
  if (m_fileList->GetCount() > 0) {
    m_fileList->SetSelection(std::min(selected, static_cast<int>(m_fileList->GetCount()) - 1));
  }
  UpdateButtons();
}

void IdlFilesDialog::OnOk(wxCommandEvent &) {
  // Every file is read now, so that a wrong one is found while the user is here, not when a
  // recording starts.
  std::vector<std::string> paths;
  for (const wxString &file : GetFiles()) paths.emplace_back(file.utf8_str());
  rnr::core::IdlTypes types;
  std::string error;
  if (!types.Load(paths, &error)) {
    wxMessageBox(wxString::FromUTF8(error) + wxT("\n\nRemove or correct that file, then press OK again."),
                 kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, this);
    return;
  }
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    // Not shown modally: the answer is kept for the caller.
    SetReturnCode(wxID_OK);
    Hide();
  }
}
