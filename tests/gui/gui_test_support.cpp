#include "gui_test_support.h"

#include <sqlite3.h>
#include <wx/app.h>
#include <wx/utils.h>

namespace rnr::test {

namespace {

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << func << ": " << cond << " " << msg;
}

}  // namespace

void InstallAssertHandler() { wxSetAssertHandler(&FailOnAssert); }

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
