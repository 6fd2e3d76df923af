// Helpers shared by the GUI tests: toolkit assertions turned into test failures, a log target
// that keeps the toolkit's messages, record files made with SQLite, and dialog expectations.
#ifndef RNR_TESTS_GUI_TEST_SUPPORT_H
#define RNR_TESTS_GUI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

namespace rnr::test {

// Reports failed toolkit assertions (and unmet wxTEST_DIALOG expectations) as test failures.
void InstallAssertHandler();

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

// The record file schema, as the recorder writes it, created in a new SQLite file at `path`;
// then each statement of `inserts` runs. Fails the test on an SQLite error.
void MakeRecordFile(const std::string &path, const std::vector<std::string> &inserts = {});

}  // namespace rnr::test

#endif
