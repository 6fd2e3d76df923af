/*
 * Connects wxWidgets to GoogleTest: toolkit assertions and log records become things a test can
 * check, and modal dialogs are answered from code. A dialog expectation compares or copies what
 * the dialog shows and returns the id that the caller of ShowModal receives. The waiting helpers
 * alternate short sleeps or reads with event processing on the calling thread, so windows and
 * timers keep working while a test waits.
 */
#include "gui_test_support.h"

#include <chrono>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

namespace rnr::test {

namespace {

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << func << ": " << cond << " " << msg;
}

}  // namespace

void InstallAssertHandler() { wxSetAssertHandler(&FailOnAssert); }

wxDataViewListCtrl *FindListCtrl(wxWindow *root) {
  // Only descendants are looked at, not `root` itself; parents leave the queue before their
  // children.
  wxWindowList queue;
  for (wxWindow *child : root->GetChildren()) queue.push_back(child);
  while (!queue.empty()) {
    wxWindow *window = queue.front();
    queue.pop_front();
    if (auto *list = dynamic_cast<wxDataViewListCtrl *>(window)) return list;
    for (wxWindow *child : window->GetChildren()) queue.push_back(child);
  }
  return nullptr;
}

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(5);
  }
}

WxLogCapture::WxLogCapture() { m_previous = wxLog::SetActiveTarget(this); }

// Captures may nest, but must end in reverse order, since each puts back the target it found.
WxLogCapture::~WxLogCapture() { wxLog::SetActiveTarget(m_previous); }

std::vector<wxString> WxLogCapture::Messages() const { return m_messages; }

bool WxLogCapture::Contains(const wxString &fragment) const {
  for (const wxString &message : m_messages) {
    if (message.Contains(fragment)) return true;
  }
  return false;
}

void WxLogCapture::DoLogRecord(wxLogLevel, const wxString &msg, const wxLogRecordInfo &) { m_messages.push_back(msg); }

ExpectMessage::ExpectMessage(const wxString &text, int answer) : m_text(text), m_answer(answer) {}

ExpectMessage::ExpectMessage(wxString *shown, int answer) : m_shown(shown), m_answer(answer) {}

int ExpectMessage::OnInvoked(wxMessageDialog *dialog) const {
  if (m_shown != nullptr) {
    *m_shown = dialog->GetMessage();
  } else {
    EXPECT_EQ(dialog->GetMessage(), m_text);
  }
  EXPECT_EQ(dialog->GetTitle(), wxString(wxT("QueltDDS RnR")));
  // The expectation takes style flags such as wxYES, while ShowModal returns ids such as wxID_YES.
  switch (m_answer) {
    case wxYES: return wxID_YES;
    case wxNO: return wxID_NO;
    case wxCANCEL: return wxID_CANCEL;
    default: return wxID_OK;
  }
}

wxString ExpectMessage::GetDefaultDescription() const { return wxT("message box \"") + m_text + wxT("\""); }

int ExpectFile::OnInvoked(wxFileDialog *dialog) const {
  if (m_answer != wxID_OK) return m_answer;
  dialog->Show();
  dialog->SetPath(m_path);
  // At most 300 rounds of 10 ms, about 3 s plus event time; then the check below fails instead of
  // hanging.
  for (int i = 0; i < 300 && dialog->GetPath() != m_path; ++i) {
    wxYield();
    wxMilliSleep(10);
  }
  EXPECT_EQ(dialog->GetPath(), m_path);
  dialog->Hide();
  return wxID_OK;
}

std::optional<std::string> WaitForLinePumping(ChildProcess &child, std::string_view prefix, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::optional<std::string> line = child.WaitForLine(prefix, std::chrono::milliseconds(20));
    if (line) return line;
    if (child.OutputEnded() || std::chrono::steady_clock::now() >= deadline) {
      // One last look without waiting: the line may have arrived after the timed wait above gave
      // up.
      return child.WaitForLine(prefix, std::chrono::milliseconds(0));
    }
    if (wxTheApp != nullptr) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
  }
}

}  // namespace rnr::test
