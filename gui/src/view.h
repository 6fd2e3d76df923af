// Connects the main window to the controller: turns user actions into controller calls and the
// controller's events into updates of the frame, and runs the topic dialog and the browser.
#ifndef RNR_GUI_VIEW_H
#define RNR_GUI_VIEW_H

#include <wx/event.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/spinctrl.h>
#include <wx/weakref.h>

#include "rnr_gui_frame.h"

class View : public wxEvtHandler {
 public:
  View();
  ~View() override;

  // Builds and shows the main window and makes its log view the toolkit's log target.
  bool InitUi();
  // Writes the running time into the status bar while a record or a replay runs, with what
  // the file of a recording holds and its size.
  void UpdateStatusText();
  // Shows the settings the controller read at start (domain id, recent files).
  void ShowSettings();
  // Opens the record file at `path` for replay and browsing, asking first when a run would be
  // ended; a file that cannot be read is reported and changes nothing. True when it is open.
  bool OpenFile(const wxString &path);
  // What Help > About says: the version of the program and of the libraries it runs on.
  static wxString AboutText();

  void OnCheckedRecordAll(wxCommandEvent &event);
  void OnClickAddTopic(wxCommandEvent &event);
  void OnRequestedTopicRemove(wxTopicEvent &event);
  void OnRnrStatusChanged(wxStatusChangedEvent &event);
  void OnClickedRun(wxCommandEvent &event);
  void OnClickedStop(wxCommandEvent &event);
  void OnClickedSeeData(wxCommandEvent &event);
  void OnClickedNewRecord(wxCommandEvent &event);
  void OnClickedOpenFile(wxCommandEvent &event);
  void OnClickedClose(wxCommandEvent &event);
  void OnClickedRecentFile(wxCommandEvent &event);
  void OnClickedAbout(wxCommandEvent &event);
  void OnClickedIdlFiles(wxCommandEvent &event);
  void OnLogLevelSelectionChanged(wxCommandEvent &event);
  void OnDomainIdValueChanged(wxSpinEvent &event);
  void OnReplayFinished(wxCommandEvent &event);
  void OnReplayRateChosen(wxCommandEvent &event);
  void OnReplayLoopChecked(wxCommandEvent &event);
  void OnReplaySourceTimeChecked(wxCommandEvent &event);
  void OnClickedPause(wxCommandEvent &event);
  void OnClickedStep(wxCommandEvent &event);
  void OnReplayPositionChanged(wxCommandEvent &event);
  void OnRecordingCounts(wxCommandEvent &event);
  void OnRecordingEnded(wxCommandEvent &event);
  void OnWindowClosed(wxCloseEvent &event);

  RnrGuidFrame *GetFrame() const { return m_frame.get(); }
  const wxIconBundle &GetIcons() const { return m_icons; }

 private:
  // False (and the caller stops) when Yes was not chosen. `then` ends the question: what
  // happens after the stop ("and quit").
  bool ConfirmStopWhenRunning(const wxString &then = wxString());
  // "file.sqlite3 — QueltDDS RnR", or the program's name alone when no file is open.
  void UpdateTitle();
  // The folder file dialogs start in: the last one used.
  wxString StartFolder() const;
  void RememberFolder(const wxString &path);
  // Asks for the file of a new recording; false when the user cancelled. A file that exists is
  // appended to only when the user says so.
  bool ChooseRecordFile(wxString *path);
  void ShowTopicList();
  // The progress bar, text and slider of the running or the last replay.
  void ShowReplayProgress();
  // The error dialog of a replay that failed: the read error and the topics with their counts.
  void ShowReplayFailure(const ReplayProgress &progress);

  wxWeakRef<RnrGuidFrame> m_frame;
  wxLog *m_logTarget = nullptr;
  wxIconBundle m_icons;

  wxDECLARE_EVENT_TABLE();
};

#endif
