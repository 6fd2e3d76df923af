/*
 * Connects the main window with the application object: events from controls and menus become
 * calls on RnrGuiApp, and its status, counts and progress are written back into the frame. The run
 * state lives in the application, so handlers fetch it afresh and redraw through shared helpers
 * such as ShowTopicList, ShowReplayProgress and UpdateStatusText. Actions that would end a run
 * first pass ConfirmStopWhenRunning. Failures come back as an error message held by the
 * application, which is shown in a box and then cleared. InitUi must run first, as it creates the
 * frame and the log target.
 */
#include "view.h"

#include <wx/aboutdlg.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/filefn.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>

#include "data_view_dialog.h"
#include "idl_files_dialog.h"
#include "resources.h"
#include "rnr/idl_types.h"
#include "rnr_gui_app.h"
#include "topic_dialog.h"

#include <sqlite3.h>

namespace {

const wxChar kSaveWildcard[] = wxT("Record files (*.sqlite3)|*.sqlite3");
const wxChar kOpenWildcard[] = wxT("Record files (*.sqlite3)|*.sqlite3|All files|*");

// "1.2 MB" (decimal units, as file managers show them).
wxString SizeText(uint64_t bytes) {
  if (bytes < 1000) return wxString::Format(wxT("%llu bytes"), static_cast<unsigned long long>(bytes));
  const wxChar *units[] = {wxT("kB"), wxT("MB"), wxT("GB"), wxT("TB")};
  // Already divided once, so unit 0 means kB. 1234567 bytes start as 1234.567, pass the loop once
  // and come out as "1.2 MB".
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // The second test stops at the last unit, so sizes beyond it show as large numbers of TB instead
  // of reading past the array.
  while (value >= 1000 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1000;
    ++unit;
  }
  return wxString::Format(wxT("%.1f %s"), value, units[unit]);
}

// Accepts files dropped on the main window: the first one is opened.
class RecordFileDropTarget : public wxFileDropTarget {
 public:
  explicit RecordFileDropTarget(View *view) : m_view(view) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString &files) override {
    if (files.empty()) return false;
    // Not from inside the toolkit's drop handling: opening may ask a question.
    const wxString path = files[0];
    // The lambda takes copies of the View pointer and the path, not this object, so the delayed
    // call does not depend on the drop target or on the toolkit's file list.
    View *view = m_view;
    wxTheApp->CallAfter([view, path] { view->OpenFile(path); });
    return true;
  }

 private:
  View *m_view;
};

// "40 samples stored", with ", 2 lost" when the file could not take every sample.
wxString CountsText(const RecordingCounts &counts) {
  wxString text = wxString::Format(counts.stored == 1 ? wxT("%llu sample stored") : wxT("%llu samples stored"),
                                   static_cast<unsigned long long>(counts.stored));
  if (counts.lost > 0) text += wxString::Format(wxT(", %llu lost"), static_cast<unsigned long long>(counts.lost));
  return text;
}

// "20 samples written".
wxString WrittenText(uint64_t written) {
  return wxString::Format(written == 1 ? wxT("%llu sample written") : wxT("%llu samples written"),
                          static_cast<unsigned long long>(written));
}

// "18 samples written, 2 could not be written", and that the file could not be read to the end.
wxString ReplayOutcomeText(const ReplayProgress &progress) {
  wxString text = WrittenText(progress.written);
  if (progress.failedSamples > 0) {
    text += wxString::Format(wxT(", %llu could not be written"),
                             static_cast<unsigned long long>(progress.failedSamples));
  }
  // Says only that reading broke off; the reason itself goes into the box that ShowReplayFailure
  // shows.
  if (!progress.error.empty()) text += wxT(", the file could not be read to the end");
  return text;
}

// Hours are not wrapped into days: 3725 seconds give "01:02:05" and 360000 give "100:00:00".
wxString ClockText(long seconds) {
  return wxString::Format(wxT("%02ld:%02ld:%02ld"), seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

wxIconBundle LoadIcons() {
  // Referencing the bundle keeps its object, and so its load-time registration, in the program.
  (void)rnr_resources_get_resource();
  GBytes *bytes = g_resources_lookup_data(RNR_ICON_RESOURCE_PATH, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // A missing icon is no error: the window simply gets an empty bundle.
  if (bytes == nullptr) return wxIconBundle();
  gsize size = 0;
  const void *data = g_bytes_get_data(bytes, &size);
  // The stream reads the resource bytes in place, so they may be released only after the bundle
  // has been built from it.
  wxMemoryInputStream stream(data, size);
  wxIconBundle icons(stream, wxBITMAP_TYPE_ICO);
  g_bytes_unref(bytes);
  return icons;
}

}  // namespace

wxBEGIN_EVENT_TABLE(View, wxEvtHandler)
  EVT_CHECKBOX(ID_RECORD_ALL, View::OnCheckedRecordAll)
  EVT_BUTTON(ID_ADD_TOPIC, View::OnClickAddTopic)
  EVT_REMOVE_TOPIC_BTN_CLICKED(View::OnRequestedTopicRemove)
  EVT_STATUS_CHANGED(View::OnRnrStatusChanged)
  EVT_BUTTON(ID_RUN, View::OnClickedRun)
  EVT_BUTTON(ID_STOP, View::OnClickedStop)
  EVT_BUTTON(ID_SEE_DATA, View::OnClickedSeeData)
  EVT_MENU(wxID_NEW, View::OnClickedNewRecord)
  EVT_MENU(wxID_OPEN, View::OnClickedOpenFile)
  EVT_MENU(wxID_CLOSE, View::OnClickedClose)
  EVT_MENU(wxID_EXIT, View::OnClickedClose)
  EVT_MENU_RANGE(ID_RECENT_FILE_FIRST, ID_RECENT_FILE_LAST, View::OnClickedRecentFile)
  EVT_MENU(wxID_ABOUT, View::OnClickedAbout)
  EVT_MENU(ID_IDL_FILES, View::OnClickedIdlFiles)
  EVT_COMBOBOX(ID_LOG_LEVEL, View::OnLogLevelSelectionChanged)
  EVT_SPINCTRL(ID_DOMAIN_ID, View::OnDomainIdValueChanged)
  EVT_REPLAY_FINISHED(View::OnReplayFinished)
  EVT_CHOICE(ID_REPLAY_RATE, View::OnReplayRateChosen)
  EVT_CHECKBOX(ID_REPLAY_LOOP, View::OnReplayLoopChecked)
  EVT_MENU(ID_REPLAY_SOURCE_TIME, View::OnReplaySourceTimeChecked)
  EVT_BUTTON(ID_REPLAY_PAUSE, View::OnClickedPause)
  EVT_BUTTON(ID_REPLAY_STEP, View::OnClickedStep)
  EVT_SLIDER(ID_REPLAY_POSITION, View::OnReplayPositionChanged)
  EVT_RECORDING_COUNTS(View::OnRecordingCounts)
  EVT_RECORDING_ENDED(View::OnRecordingEnded)
wxEND_EVENT_TABLE()

View::View() = default;

View::~View() = default;

bool View::InitUi() {
  m_icons = LoadIcons();
  RnrGuidFrame *frame = new RnrGuidFrame(this);
  m_frame = frame;
  frame->SetIcons(m_icons);
  frame->Show();
  // Bound handlers run before the frame's default close handling, which is what lets
  // OnWindowClosed veto the close or, with Skip, let it go on.
  frame->Bind(wxEVT_CLOSE_WINDOW, &View::OnWindowClosed, this);
  frame->SetDropTarget(new RecordFileDropTarget(this));
  wxTextCtrl *logText = dynamic_cast<wxTextCtrl *>(frame->FindWindow(ID_LOG_TEXT));
  // Writes into a control that the frame owns, so the target has to be taken out of use before the
  // window goes; OnWindowClosed does that.
  m_logTarget = new wxLogTextCtrl(logText);
  wxLog::SetActiveTarget(m_logTarget);
  // What the log level box shows at start is what is in force.
  wxComboBox *levels = dynamic_cast<wxComboBox *>(frame->FindWindow(ID_LOG_LEVEL));
  // With no entry selected the index is negative, and the log level stays as it is.
  if (levels != nullptr && levels->GetSelection() >= 0) wxGetApp().SetLogLevel(levels->GetSelection());
  return true;
}

// Copies the application's values into the controls, the reverse of the change handlers below.
// OpenFile calls it after a successful open, so the window shows the domain, replay settings and
// recent files then in force.
void View::ShowSettings() {
  if (!m_frame) return;
  RnrGuiApp &app = wxGetApp();
  wxSpinCtrl *domain = dynamic_cast<wxSpinCtrl *>(m_frame->FindWindow(ID_DOMAIN_ID));
  if (domain != nullptr) domain->SetValue(app.GetDomainId());
  m_frame->ShowReplaySettings(app.GetReplayRate(), app.IsReplayLoop(), app.IsReplayRecordedSourceTime());
  m_frame->SetRecentFiles(app.GetSettings() != nullptr ? app.GetSettings()->GetRecentFiles()
                                                       : std::vector<wxString>());
}

void View::OnWindowClosed(wxCloseEvent &event) {
  // While a run is on, No keeps the window and the run; Yes goes on to the shutdown, which saves
  // a running recording.
  if (event.CanVeto() && !ConfirmStopWhenRunning(wxT(" and quit"))) {
    event.Veto();
    return;
  }
  // Detached before it is deleted, so that no log line can reach a target that is already
  // destroyed.
  wxLog::SetActiveTarget(nullptr);
  delete m_logTarget;
  m_logTarget = nullptr;
  // The lines of the shutdown that follows (a recording being saved) go to standard error.
  // With no target at all the toolkit would make its own on the next line, one that collects
  // the lines and shows them in a message box at exit, holding the program open.
  wxLog::SetActiveTarget(new wxLogStderr());
  // Hands the event on to the default handling, which destroys the frame; without this the window
  // would stay open.
  event.Skip();
}

// Redraws whatever depends on the state of the run, after each change of status. Other methods
// therefore need not refresh the title or the topic list themselves when they start or stop a run.
void View::OnRnrStatusChanged(wxStatusChangedEvent &event) {
  if (!m_frame) return;
  RnrGuiApp &app = wxGetApp();
  m_frame->SetStatus(event.newStatus);
  // A file that is open, being recorded or was just recorded can be browsed.
  m_frame->FindWindow(ID_SEE_DATA)->Enable(!app.GetFilePath().empty());
  // Record all belongs to recording: in Replay the box is clear and the file's topics show.
  const bool recordAll = app.GetMethod() == Record && app.IsRecordAll();
  wxCheckBox *check = dynamic_cast<wxCheckBox *>(m_frame->FindWindow(ID_RECORD_ALL));
  if (check != nullptr) check->SetValue(recordAll);
  m_frame->HideTopics(recordAll);
  ShowTopicList();
  ShowReplayProgress();
  UpdateTitle();
  // After a replay the text is left alone, since OnClickedStop and OnReplayFinished put the
  // outcome there and "Ready to replay" would wipe it out.
  if (event.newStatus == ReadyToReplay && event.oldStatus != Replaying) UpdateStatusText();
}

void View::UpdateTitle() {
  if (!m_frame) return;
  const wxString &path = wxGetApp().GetFilePath();
  const wxString title =
      path.empty() ? wxString(kProgramName) : wxFileName(path).GetFullName() + wxT(" \u2014 ") + kProgramName;
  // Set only on a change, as status events come more often than the file changes.
  if (m_frame->GetTitle() != title) m_frame->SetTitle(title);
}

wxString View::StartFolder() const {
  Settings *settings = wxGetApp().GetSettings();
  // An empty folder leaves the choice of the starting place to the file dialog.
  return settings != nullptr ? settings->GetFolder() : wxString();
}

void View::RememberFolder(const wxString &path) {
  Settings *settings = wxGetApp().GetSettings();
  if (settings != nullptr) settings->SetFolder(wxFileName(path).GetPath());
}

void View::ShowTopicList() {
  if (!m_frame) return;
  RnrGuiApp &app = wxGetApp();
  if (app.GetMethod() == Replay) {
    const ReplayProgress *progress = app.GetReplayProgress();
    // The per-topic replay figures are passed only while the application has progress to report;
    // otherwise the list shows the file's topics and partitions without them.
    m_frame->SetTopicList(app.GetTopicList(), progress != nullptr ? &progress->topics : nullptr,
                          &app.GetFilePartitions());
    return;
  }
  m_frame->SetTopicList(app.GetTopicList(), app.GetRecordingCounts());
}

void View::OnRequestedTopicRemove(wxTopicEvent &event) {
  if (wxGetApp().RemoveTopic(event.topicName, event.typeName)) ShowTopicList();
}

void View::OnClickedStop(wxCommandEvent &) {
  RnrGuiApp &app = wxGetApp();
  // Read before Stop, because afterwards the status no longer tells what was running.
  const bool replaying = app.GetStatus() == Replaying;
  app.Stop();
  // A recording needs nothing more here: OnRecordingEnded writes its closing line.
  if (!replaying || !m_frame) return;
  ShowReplayProgress();
  // Works on a copy, with zero counts standing in when the application has no progress.
  const ReplayProgress progress = app.GetReplayProgress() != nullptr ? *app.GetReplayProgress() : ReplayProgress();
  m_frame->SetStatusText(wxT("Replay stopped after ") + ClockText(app.GetElapsedTime()) + wxT(", ") +
                             ReplayOutcomeText(progress),
                         0);
}

void View::OnReplayRateChosen(wxCommandEvent &event) {
  const int index = event.GetSelection();
  // The index from the choice box is used directly in kReplayRates, so the box must list its
  // entries in the order of that table.
  if (index >= 0 && static_cast<size_t>(index) < sizeof kReplayRates / sizeof kReplayRates[0]) {
    wxGetApp().SetReplayRate(kReplayRates[index].rate);
  }
}

void View::OnReplayLoopChecked(wxCommandEvent &event) { wxGetApp().SetReplayLoop(event.IsChecked()); }

void View::OnReplaySourceTimeChecked(wxCommandEvent &event) {
  wxGetApp().SetReplayRecordedSourceTime(event.IsChecked());
}

void View::OnClickedPause(wxCommandEvent &) {
  RnrGuiApp &app = wxGetApp();
  const ReplayProgress *progress = app.GetReplayProgress();
  // One button serves both ways, and the application's own paused flag decides which, so the view
  // keeps no second flag that could disagree. Without any progress the call goes to PauseReplay.
  if (progress != nullptr && progress->paused) {
    app.ResumeReplay();
  } else {
    app.PauseReplay();
  }
  ShowReplayProgress();
}

void View::OnClickedStep(wxCommandEvent &) {
  wxGetApp().StepReplay();
  ShowReplayProgress();
}

void View::OnReplayPositionChanged(wxCommandEvent &) {
  if (!m_frame) return;
  // Takes the position from the frame, which converts the slider's value, rather than from the
  // event.
  wxGetApp().SeekReplay(m_frame->SliderPositionNs());
  ShowReplayProgress();
}

// Also refreshes the topic list, whose per-topic figures come from the same progress; calling this
// after each replay command keeps the two in step.
void View::ShowReplayProgress() {
  if (!m_frame) return;
  m_frame->ShowReplayProgress(wxGetApp().GetReplayProgress());
  ShowTopicList();
}

void View::OnLogLevelSelectionChanged(wxCommandEvent &event) {
  event.Skip();
  int index = event.GetInt();
  // The lower bound matters because of the cast: -1 for no selection would become a huge level.
  if (index >= 0 && index <= 5) wxGetApp().SetLogLevel(static_cast<unsigned long>(index));
}

void View::OnDomainIdValueChanged(wxSpinEvent &event) { wxGetApp().SetDomainId(event.GetPosition()); }

void View::OnCheckedRecordAll(wxCommandEvent &) {
  if (!m_frame) return;
  wxCheckBox *check = dynamic_cast<wxCheckBox *>(m_frame->FindWindow(ID_RECORD_ALL));
  if (check == nullptr) return;
  bool recordAll = check->IsChecked();
  wxGetApp().SetRecordAll(recordAll);
  // Shows or hides the topics at once, without waiting for a status change.
  m_frame->HideTopics(recordAll);
}

// Only asks and stops nothing itself: true means that the caller may go on, either because nothing
// runs or because the user said Yes. The words in then are put before the question mark and need
// their own leading space: " and quit" gives "A replay is running. Stop it and quit?"
bool View::ConfirmStopWhenRunning(const wxString &then) {
  RnrStatusKind status = wxGetApp().GetStatus();
  wxString question;
  if (status == Recording) {
    question = then.empty() ? wxString(wxT("A recording is running. Stop it and save its file?"))
                            : wxT("A recording is running. Stop it, save its file") + then + wxT("?");
  } else if (status == Replaying) {
    question = wxT("A replay is running. Stop it") + then + wxT("?");
  } else {
    return true;
  }
  // Anything other than Yes counts as a No and leaves the run going.
  return wxMessageBox(question, kMessageCaption, wxYES_NO | wxICON_QUESTION | wxCENTRE, m_frame.get()) == wxYES;
}

void View::OnClickedNewRecord(wxCommandEvent &) {
  if (!ConfirmStopWhenRunning()) return;
  wxGetApp().SetMethod(Record);
}

void View::OnClickedOpenFile(wxCommandEvent &) {
  wxFileDialog dialog(m_frame.get(), wxT("Open a record file"), StartFolder(), wxEmptyString, kOpenWildcard,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  OpenFile(dialog.GetPath());
}

// The common way in for the Open dialog, the recent files menu and dropped files, so the question
// about a running run and the error report are the same for all three. Returns false when the user
// declines or the file cannot be opened.
bool View::OpenFile(const wxString &path) {
  if (!ConfirmStopWhenRunning()) return false;
  RnrGuiApp &app = wxGetApp();
  // Done before the file is tried, so the next dialog starts in this folder even when opening
  // fails.
  RememberFolder(path);
  // A file that cannot be read is reported now, while the user still knows which one it was;
  // the file open before stays open, and the title still names it.
  if (!app.OpenRecordFile(path)) {
    wxMessageBox(app.GetErrorMessage(), kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, m_frame.get());
    // Cleared once shown; OnClickedRun takes any message left over as a failure of its own start.
    app.ClearErrorMessage();
    return false;
  }
  ShowSettings();
  return true;
}

void View::OnClickedRecentFile(wxCommandEvent &event) {
  Settings *settings = wxGetApp().GetSettings();
  if (settings == nullptr) return;
  // A copy, because OpenFile gets a reference to one of these paths and may lead to changes in the
  // stored list while it still uses it.
  const std::vector<wxString> files = settings->GetRecentFiles();
  // The first menu id maps to index 0. An id below it would wrap to a very large number, which the
  // size test turns away.
  const size_t index = static_cast<size_t>(event.GetId() - ID_RECENT_FILE_FIRST);
  if (index < files.size()) OpenFile(files[index]);
}

wxString View::AboutText() {
  return wxString::Format(wxT("Records the traffic of a DDS domain into an SQLite record file, replays it and "
                              "browses it.\n\nVersion %s\nEclipse Cyclone DDS %s\nSQLite %s\n%s"),
                          wxT(RNR_VERSION), wxT(RNR_CYCLONEDDS_VERSION), wxString::FromUTF8(sqlite3_libversion()),
                          wxGetLibraryVersionInfo().GetVersionString());
}

void View::OnClickedAbout(wxCommandEvent &) {
  wxAboutDialogInfo info;
  info.SetName(kProgramName);
  info.SetVersion(wxT(RNR_VERSION));
  info.SetDescription(AboutText());
  info.SetIcon(m_icons.GetIcon(64));
  wxAboutBox(info, m_frame.get());
}

void View::OnClickedClose(wxCommandEvent &) {
  // Closing by the menu takes the same path as closing the window: the question while a run is
  // on, and a running record is saved.
  if (m_frame) m_frame->Close();
}

void View::OnClickedRun(wxCommandEvent &) {
  RnrGuiApp &app = wxGetApp();
  // A recording asks for its file at every start; a replay uses the file that is already open.
  if (app.GetMethod() == Record) {
    wxString path;
    if (!ChooseRecordFile(&path)) return;
    app.SetFilePath(path);
  }
  app.Start();
  // Success is judged by the error message alone, so an old message must not survive to this
  // point; it is cleared again below for the next run.
  if (!app.GetErrorMessage().empty()) {
    wxMessageBox(app.GetErrorMessage(), kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, m_frame.get());
  }
  app.ClearErrorMessage();
}

// Repeats the file dialog until a usable name is found or the user gives up. The path is written
// only when the result is true.
bool View::ChooseRecordFile(wxString *path) {
  for (;;) {
    // Opened without wxFD_OVERWRITE_PROMPT: an existing file is appended to, not overwritten, so
    // the question below replaces the standard one.
    wxFileDialog dialog(m_frame.get(), wxT("Record into a file"), StartFolder(), wxEmptyString, kSaveWildcard,
                        wxFD_SAVE);
    if (dialog.ShowModal() == wxID_CANCEL) return false;
    wxString chosen = dialog.GetPath();
    RememberFolder(chosen);
    // The ending is added before the test for an existing file, so entering "run1" checks for
    // "run1.sqlite3", the file that would really be used.
    if (!chosen.EndsWith(wxT(".sqlite3"))) chosen += wxT(".sqlite3");
    if (!wxFileExists(chosen)) {
      *path = chosen;
      return true;
    }
    // The recorder adds to a file that exists: a new recording would be mixed into an old one.
    wxMessageDialog question(m_frame.get(),
                             wxString::Format(wxT("%s already exists.\n\nAppend this recording to the samples it "
                                                  "holds, or choose another name?"),
                                              chosen),
                             kMessageCaption, wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
    // The buttons are renamed but keep their codes: Yes means append and No means another name. No
    // is the default, so pressing Enter does not mix two recordings.
    question.SetYesNoCancelLabels(wxT("&Append"), wxT("&Choose another name"), wxID_CANCEL);
    switch (question.ShowModal()) {
      case wxID_YES:
        *path = chosen;
        return true;
      case wxID_NO:
        // Inside the switch this continues the outer loop, which brings the file dialog up again.
        continue;
      default:
        return false;
    }
  }
}

void View::OnClickedSeeData(wxCommandEvent &) {
  RnrGuiApp &app = wxGetApp();
  std::shared_ptr<DataSource> source = app.GetDataSource();
  if (!source) {
    wxMessageBox(wxString::Format(wxT("Cannot read %s as a record file (see the log)."), app.GetFilePath()),
                 kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, m_frame.get());
    return;
  }
  wxString error;
  std::shared_ptr<rnr::core::IdlTypes> idlTypes = app.LoadIdlTypes(&error);
  // Only a warning: the browser still opens, with a null pointer for the types, and shows what it
  // can.
  if (idlTypes == nullptr) {
    wxMessageBox(wxString::Format(wxT("Failed to read the IDL files: %s. Topics without a type description are "
                                      "shown undecoded; change the list in Settings > IDL files."),
                                  error),
                 kMessageCaption, wxOK | wxICON_WARNING | wxCENTRE, m_frame.get());
  }
  // Not modal: the main window stays usable, and each file may have a browser of its own. The
  // browser destroys itself when closed, and with the main window at the latest.
  DataViewDialog *dialog = new DataViewDialog(m_frame.get(), wxID_ANY, wxEmptyString);
  dialog->SetTitle(wxT("Data of ") + wxFileName(app.GetFilePath()).GetFullName());
  dialog->SetIdlTypes(idlTypes);
  dialog->SetSettings(app.GetSettings());
  dialog->SetDataSource(source);
  dialog->SetIcons(m_icons);
  dialog->Show();
}

void View::OnClickedIdlFiles(wxCommandEvent &) {
  RnrGuiApp &app = wxGetApp();
  IdlFilesDialog dialog(m_frame.get(), app.GetIdlFiles());
  // Leaving the dialog in any way but OK keeps the application's list of files as it was.
  if (dialog.ShowModal() != wxID_OK) return;
  if (!app.SetIdlFiles(dialog.GetFiles())) {
    wxMessageBox(app.GetErrorMessage(), kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, m_frame.get());
    app.ClearErrorMessage();
  }
}

void View::OnReplayFinished(wxCommandEvent &) {
  if (!m_frame) return;
  RnrGuiApp &app = wxGetApp();
  ShowReplayProgress();
  // Copied, because the message box or notification below handles further events, during which the
  // application's progress may change.
  const ReplayProgress progress = app.GetReplayProgress() != nullptr ? *app.GetReplayProgress() : ReplayProgress();
  const wxString clock = ClockText(app.GetElapsedTime());
  if (progress.failed) {
    // Written before the box, which blocks until it is dismissed, so the outcome can already be
    // read behind it.
    m_frame->SetStatusText(wxString::Format(wxT("Replay failed after %s: "), clock) + ReplayOutcomeText(progress), 0);
    ShowReplayFailure(progress);
    return;
  }
  const wxString text = wxT("Replay finished after ") + clock + wxT(", ") + WrittenText(progress.written);
  m_frame->SetStatusText(text, 0);
  // A finished replay is announced without a message box, so nothing waits for an answer; only a
  // failure needs one.
  wxNotificationMessage notification(kMessageCaption, text, m_frame.get(), wxICON_INFORMATION);
  notification.Show(wxNotificationMessage::Timeout_Auto);
}

// Puts together up to three parts: the reading error, a line for each topic with unwritten
// samples, and the total. The first two appear only when there is something to tell, as a replay
// can fail by reading, by writing or by both.
void View::ShowReplayFailure(const ReplayProgress &progress) {
  wxString message = wxString::Format(wxT("The replay of %s failed."), wxGetApp().GetFilePath());
  if (!progress.error.empty()) message += wxT("\n\nReading the file failed: ") + progress.error;
  if (!progress.failures.empty()) {
    message += wxT("\n\nSamples that could not be written:");
    for (const ReplayTopicFailure &topic : progress.failures) {
      message += wxString::Format(wxT("\n%s: %llu written, %llu could not be written"), topic.topicName,
                                  static_cast<unsigned long long>(topic.written),
                                  static_cast<unsigned long long>(topic.failed));
      // Tells two causes apart: the topic had a writer and its writes failed, or it never got one
      // and nothing could be sent.
      message += topic.hasWriter ? wxString(wxT(" (the writes failed)"))
                                 : wxString(wxT(" (no writer could be made for its type)"));
    }
  }
  message += wxT("\n\n") + WrittenText(progress.written) + wxT(" in all; the log says more.");
  wxMessageBox(message, kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, m_frame.get());
}

// Builds the line for the current status. Recording and replay show the clock and running counts,
// an open file shows its topics and size, and any other state leaves the bar untouched.
void View::UpdateStatusText() {
  if (!m_frame) return;
  RnrGuiApp &app = wxGetApp();
  RnrStatusKind status = app.GetStatus();
  const wxString clock = ClockText(app.GetElapsedTime());
  wxString text;
  // Counts may be missing early in a recording: zeros are shown then, and the size is asked from
  // the application, as it also is while the counts report no bytes.
  if (status == Recording) {
    const RecordingCounts *counts = app.GetRecordingCounts();
    // The file's size with what is committed: a write-ahead log beside it holds pages that the
    // file takes in at the end, often the same page many times over.
    text = wxT("Recording ") + clock + wxT(", ") + CountsText(counts != nullptr ? *counts : RecordingCounts()) +
           wxT(", ") + SizeText(counts != nullptr && counts->file_bytes > 0 ? counts->file_bytes : app.GetFileSize());
  } else if (status == Replaying) {
    const ReplayProgress *progress = app.GetReplayProgress();
    text = ((progress != nullptr && progress->paused) ? wxT("Replay paused ") : wxT("Replaying ")) + clock;
    if (progress != nullptr) text += wxT(", ") + WrittenText(progress->written);
    // Brings the replay controls and the topic list up to the same moment as the text.
    ShowReplayProgress();
  } else if (status == ReadyToReplay && !app.GetFilePath().empty()) {
    const size_t topics = app.GetTopicList().size();
    text = wxString::Format(topics == 1 ? wxT("Ready to replay %zu topic, ") : wxT("Ready to replay %zu topics, "),
                            topics) +
           SizeText(app.GetFileSize());
  } else {
    // Keeps the last text, for instance the closing line of a recording, instead of blanking it.
    return;
  }
  m_frame->SetStatusText(text, 0);
}

void View::OnRecordingCounts(wxCommandEvent &) {
  ShowTopicList();
  UpdateStatusText();
}

void View::OnRecordingEnded(wxCommandEvent &event) {
  if (!m_frame) return;
  RnrGuiApp &app = wxGetApp();
  // Falls back to zero counts when the application has none, so the closing line can be written in
  // either case.
  const RecordingCounts counts = app.GetRecordingCounts() != nullptr ? *app.GetRecordingCounts() : RecordingCounts();
  m_frame->SetStatusText(wxT("Recorded ") + ClockText(app.GetElapsedTime()) + wxT(", ") + CountsText(counts) +
                             wxT(", ") + SizeText(app.GetFileSize()),
                         0);
  // An empty string is an ordinary end, for which the status line is enough; otherwise it holds
  // the reason the recording broke off, and the box below reports it with what was kept and lost.
  if (event.GetString().empty()) return;
  wxString message = wxT("The recording stopped: ") + event.GetString() + wxT(".\n\n") +
                     wxString::Format(wxT("The file keeps the %llu samples stored until then"),
                                      static_cast<unsigned long long>(counts.stored));
  if (counts.lost > 0) {
    message += wxString::Format(wxT("; %llu were lost"), static_cast<unsigned long long>(counts.lost));
  }
  message += wxT(".");
  wxMessageBox(message, kMessageCaption, wxOK | wxICON_ERROR | wxCENTRE, m_frame.get());
}

void View::OnClickAddTopic(wxCommandEvent &) {
  if (!m_frame) return;
  RnrGuiApp &app = wxGetApp();
  // The dialog surveys the domain chosen in the main window at this moment, and as a local object
  // it is destroyed when this handler returns.
  TopicDialog dialog(m_frame.get(), app.GetDomainId());
  if (dialog.ShowModal() != wxID_OK) return;
  // The application may refuse the names; its message is then shown as information, and the list
  // stays unchanged.
  if (app.AddTopic(dialog.GetTopicName(), dialog.GetTypeName())) {
    ShowTopicList();
    return;
  }
  wxMessageBox(app.GetErrorMessage(), kMessageCaption, wxOK | wxICON_INFORMATION | wxCENTRE, m_frame.get());
  app.ClearErrorMessage();
}
