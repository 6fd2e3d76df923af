// Helpers shared by the GUI tests: toolkit assertions turned into test failures, a log target
// that keeps the toolkit's messages, record files made with SQLite, and dialog expectations.
#ifndef RNR_TESTS_GUI_TEST_SUPPORT_H
#define RNR_TESTS_GUI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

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

// A message box with the given text is expected and answered with `answer` (wxOK, wxYES, wxNO);
// its caption must be the program's.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
 public:
  ExpectMessage(const wxString &text, int answer);

 protected:
  int OnInvoked(wxMessageDialog *dialog) const override;
  wxString GetDefaultDescription() const override;

 private:
  wxString m_text;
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

// The record file schema, as the recorder writes it, created in a new SQLite file at `path`;
// then each statement of `inserts` runs. Fails the test on an SQLite error.
void MakeRecordFile(const std::string &path, const std::vector<std::string> &inserts = {});

}  // namespace rnr::test

#endif

#include <sys/types.h>

namespace rnr::test {

// A program started as a child process whose standard output the test reads line by line.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string> &argv);
  ~ChildProcess();  // ends a child still running
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool Started() const { return m_pid > 0; }
  // Waits up to timeout_ms for a line that contains `fragment`; keeps the toolkit's events
  // flowing meanwhile. The line, or empty on timeout or end of output.
  std::string WaitForLine(const std::string &fragment, int timeout_ms);
  // Waits for the exit; the exit code, or -1 on timeout (the child is then killed).
  int Wait(int timeout_ms);

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_pending;
};

}  // namespace rnr::test
