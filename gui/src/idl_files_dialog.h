// The IDL files setting: the user adds files with a file picker and removes them; OK reads
// every file and keeps the dialog open, naming the file, when one cannot be read or parsed.
#ifndef RNR_GUI_IDL_FILES_DIALOG_H
#define RNR_GUI_IDL_FILES_DIALOG_H

#include <vector>

#include "gui.h"

class IdlFilesDialog : public IdlFilesDialogBase {
 public:
  IdlFilesDialog(wxWindow *parent, const std::vector<wxString> &files);
  ~IdlFilesDialog() override;

  // The list as shown, in its order.
  std::vector<wxString> GetFiles() const;

 private:
  void OnAdd(wxCommandEvent &event);
  void OnRemove(wxCommandEvent &event);
  void OnOk(wxCommandEvent &event);
  void OnListSelection(wxCommandEvent &event);
  void UpdateButtons();

  wxDECLARE_EVENT_TABLE();
};

#endif
