// Helpers shared by the GUI tests: toolkit assertions turned into test failures, a log target
// that keeps the toolkit's messages, dialog expectations, and child processes waited for while
// the toolkit's events run. Record files come from the one test support (record_file_builder.h).
#ifndef RNR_TESTS_GUI_TEST_SUPPORT_H
#define RNR_TESTS_GUI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "child_process.h"
#include "record_file_builder.h"

namespace rnr::test {

// Reports failed toolkit assertions (and unmet wxTEST_DIALOG expectations) as test failures.
void InstallAssertHandler();

// The first list control inside `root` (breadth first): the main window's topic list.
wxDataViewListCtrl *FindListCtrl(wxWindow *root);

// Runs the toolkit's pending events and idle processing a few times.
void Pump(int rounds = 5);

// While it exists, the toolkit's log messages are kept here instead of going to the old target.
class WxLogCapture : public wxLog {
 public:
  WxLogCapture();
  ~WxLogCapture() override;
  std::vector<wxString> Messages() const;
  bool Contains(const wxString &fragment) const;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info) override;

 private:
  wxLog *m_previous;
  std::vector<wxString> m_messages;
};

// A message box with the given text is expected and answered with `answer` (wxOK, wxYES, wxNO,
// wxCANCEL); its caption must be the program's.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
 public:
  ExpectMessage(const wxString &text, int answer);
  // Any text, kept in *shown for the test to look at (one that holds a number it cannot know).
  ExpectMessage(wxString *shown, int answer);

 protected:
  int OnInvoked(wxMessageDialog *dialog) const override;
  wxString GetDefaultDescription() const override;

 private:
  wxString m_text;
  wxString *m_shown = nullptr;
  int m_answer;
};

// A file dialog is expected and answered with `path` (wxID_OK) or cancelled. GTK's chooser
// takes a path set before it was ever shown only once it has run its own events, so the path
// is set on the shown dialog and the answer waits until the chooser reports it.
class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile> {
 public:
  explicit ExpectFile(const wxString &path, int answer = wxID_OK) : m_path(path), m_answer(answer) {}

 protected:
  int OnInvoked(wxFileDialog *dialog) const override;
  wxString GetDefaultDescription() const override { return wxT("file dialog for ") + m_path; }

 private:
  wxString m_path;
  int m_answer;
};

// Waits up to timeout_ms for a line of the child's standard output that starts with `prefix`,
// running the toolkit's events meanwhile (the program under test lives on them). The line, or
// nothing on timeout or at the end of the output.
std::optional<std::string> WaitForLinePumping(ChildProcess &child, std::string_view prefix, int timeout_ms);

}  // namespace rnr::test

#endif
