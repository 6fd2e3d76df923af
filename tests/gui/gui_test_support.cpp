#include "gui_test_support.h"

#include <sqlite3.h>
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

int ExpectMessage::OnInvoked(wxMessageDialog *dialog) const {
  EXPECT_EQ(dialog->GetMessage(), m_text);
  EXPECT_EQ(dialog->GetTitle(), wxString(wxT("QueltDDS RNR")));
  switch (m_answer) {
    case wxYES: return wxID_YES;
    case wxNO: return wxID_NO;
    default: return wxID_OK;
  }
}

wxString ExpectMessage::GetDefaultDescription() const { return wxT("message box \"") + m_text + wxT("\""); }

int ExpectFile::OnInvoked(wxFileDialog *dialog) const {
  if (m_answer != wxID_OK) return m_answer;
  dialog->Show();
  dialog->SetPath(m_path);
  for (int i = 0; i < 300 && dialog->GetPath() != m_path; ++i) {
    wxYield();
    wxMilliSleep(10);
  }
  EXPECT_EQ(dialog->GetPath(), m_path);
  dialog->Hide();
  return wxID_OK;
}

void MakeRecordFile(const std::string &path, const std::vector<std::string> &inserts) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::vector<std::string> statements = {
      "\nCREATE TABLE IF NOT EXISTS topics (\n\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
      "\ttopic_name VARCHAR(255),\n\ttype_name VARCHAR(255),\n\tmetastring TEXT,\n\tis_with_key BOOLEAN,\n"
      "\tUNIQUE (topic_name, type_name)\n);\n",
      "\nCREATE TABLE IF NOT EXISTS writers (\n\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
      "\tguid VARCHAR(36),\n\ttopic_id INT,\n\tqos TEXT,\n\tUNIQUE (guid),\n"
      "\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n);\n",
      "\nCREATE TABLE IF NOT EXISTS data (\n\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
      "\ttopic_id INTEGER,\n\twriter_id INTEGER NOT NULL DEFAULT 0,\n"
      "\ttimestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,\n\tserialized_data BLOB,\n"
      "\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n);\n",
  };
  statements.insert(statements.end(), inserts.begin(), inserts.end());
  for (const std::string &sql : statements) {
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

}  // namespace rnr::test

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char **environ;

namespace rnr::test {

ChildProcess::ChildProcess(const std::vector<std::string> &argv) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  m_out = pipeFds[0];
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) close(m_out);
}

std::string ChildProcess::WaitForLine(const std::string &fragment, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t newline;
    while ((newline = m_pending.find('\n')) != std::string::npos) {
      std::string line = m_pending.substr(0, newline);
      m_pending.erase(0, newline + 1);
      if (line.find(fragment) != std::string::npos) return line;
    }
    if (std::chrono::steady_clock::now() >= deadline || m_out < 0) return std::string();
    pollfd pfd{m_out, POLLIN, 0};
    if (poll(&pfd, 1, 20) > 0) {
      char buffer[4096];
      ssize_t n = read(m_out, buffer, sizeof buffer);
      if (n <= 0) {
        close(m_out);
        m_out = -1;
      } else {
        m_pending.append(buffer, static_cast<size_t>(n));
      }
    }
    if (wxTheApp != nullptr) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
  }
}

int ChildProcess::Wait(int timeout_ms) {
  if (m_pid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Drain the output so that the child never blocks on a full pipe.
    WaitForLine("\x01never", 20);
  }
  return -1;
}

}  // namespace rnr::test
