#include "settings.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace {

const wxChar kIdlGroup[] = wxT("/IdlFiles");
const wxChar kTopicsGroup[] = wxT("/RecordTopics");
const wxChar kRecentGroup[] = wxT("/RecentFiles");
const wxChar kColumnsGroup[] = wxT("/BrowserColumns");
const wxChar kDomainKey[] = wxT("/DomainId");
const wxChar kFolderKey[] = wxT("/Folder");
const wxChar kReplayRateKey[] = wxT("/ReplayRate");
const wxChar kReplayLoopKey[] = wxT("/ReplayLoop");
// A topic and its type name in one entry; no topic or type name holds a tab.
const wxChar kTopicSeparator = wxT('\t');

}  // namespace

wxString Settings::DefaultPath() {
  // The XDG layout puts the file in $XDG_CONFIG_HOME (or ~/.config), not as a dot file in $HOME.
  wxStandardPaths &paths = wxStandardPaths::Get();
  paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
  return wxFileConfig::GetLocalFileName(wxT("queltdds-rnr"), wxCONFIG_USE_LOCAL_FILE);
}

Settings::Settings(const wxString &path) : m_path(path) {
  // A file that cannot be read gives the defaults, without the toolkit's own message.
  wxLogNull quiet;
  // Relative paths stay as given; nothing is read from or written to a system-wide file.
  m_config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, path, wxEmptyString,
                                            wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH);
  // Values are kept as they are: a path may hold '$' or '%'.
  m_config->SetExpandEnvVars(false);
  // Written when changed, by SetIdlFiles, which reports a failure; never again silently at exit.
  m_config->DisableAutoSave();
}

Settings::~Settings() = default;

std::vector<wxString> Settings::ReadList(const wxString &group, const wxString &key) const {
  std::vector<wxString> values;
  // Entries Key1, Key2, ... up to the first one missing.
  for (int i = 1;; ++i) {
    wxString value;
    if (!m_config->Read(wxString::Format(wxT("%s/%s%d"), group, key, i), &value)) break;
    values.push_back(value);
  }
  return values;
}

bool Settings::WriteList(const wxString &group, const wxString &key, const std::vector<wxString> &values) {
  // The caller tells the user of a failure in its own words; the toolkit's lines would repeat it.
  wxLogNull quiet;
  wxFileName::Mkdir(wxFileName(m_path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  m_config->DeleteGroup(group);
  for (size_t i = 0; i < values.size(); ++i) {
    m_config->Write(wxString::Format(wxT("%s/%s%zu"), group, key, i + 1), values[i]);
  }
  return m_config->Flush();
}

bool Settings::Write(const wxString &key, const wxString &value) {
  wxLogNull quiet;
  wxFileName::Mkdir(wxFileName(m_path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  m_config->Write(key, value);
  return m_config->Flush();
}

std::vector<wxString> Settings::GetIdlFiles() const { return ReadList(kIdlGroup, wxT("File")); }

bool Settings::SetIdlFiles(const std::vector<wxString> &paths) { return WriteList(kIdlGroup, wxT("File"), paths); }

int Settings::GetDomainId() const {
  long value = 0;
  if (!m_config->Read(kDomainKey, &value) || value < 0 || value > 233) return 0;
  return static_cast<int>(value);
}

bool Settings::SetDomainId(int domainId) { return Write(kDomainKey, wxString::Format(wxT("%d"), domainId)); }

double Settings::GetReplayRate() const {
  double value = 1.0;
  // A hand-edited file may hold anything: 0 (as fast as possible) or the core's range.
  if (!m_config->Read(kReplayRateKey, &value) || !(value == 0 || (value >= 0.01 && value <= 100))) return 1.0;
  return value;
}

bool Settings::SetReplayRate(double rate) {
  // In the C locale, so that the file reads the same whatever the user's decimal separator.
  return Write(kReplayRateKey, wxString::FromCDouble(rate));
}

bool Settings::GetReplayLoop() const {
  long value = 0;
  return m_config->Read(kReplayLoopKey, &value) && value == 1;
}

bool Settings::SetReplayLoop(bool loop) { return Write(kReplayLoopKey, loop ? wxT("1") : wxT("0")); }

std::vector<std::pair<wxString, wxString>> Settings::GetRecordTopics() const {
  std::vector<std::pair<wxString, wxString>> topics;
  for (const wxString &entry : ReadList(kTopicsGroup, wxT("Topic"))) {
    wxString typeName;
    const wxString topicName = entry.BeforeFirst(kTopicSeparator, &typeName);
    if (!topicName.empty()) topics.emplace_back(topicName, typeName);
  }
  return topics;
}

bool Settings::SetRecordTopics(const std::vector<std::pair<wxString, wxString>> &topics) {
  std::vector<wxString> entries;
  for (const auto &[topicName, typeName] : topics) entries.push_back(topicName + kTopicSeparator + typeName);
  return WriteList(kTopicsGroup, wxT("Topic"), entries);
}

wxString Settings::GetFolder() const { return m_config->Read(kFolderKey, wxString()); }

bool Settings::SetFolder(const wxString &folder) { return Write(kFolderKey, folder); }

std::vector<int> Settings::GetBrowserColumnWidths() const {
  std::vector<int> widths;
  for (const wxString &entry : ReadList(kColumnsGroup, wxT("Width"))) {
    long width = 0;
    // A width out of reason (a hand-edited file) drops the whole list: the defaults apply.
    if (!entry.ToLong(&width) || width < 10 || width > 5000) return {};
    widths.push_back(static_cast<int>(width));
  }
  return widths;
}

bool Settings::SetBrowserColumnWidths(const std::vector<int> &widths) {
  std::vector<wxString> entries;
  for (int width : widths) entries.push_back(wxString::Format(wxT("%d"), width));
  return WriteList(kColumnsGroup, wxT("Width"), entries);
}

std::vector<wxString> Settings::GetRecentFiles() const {
  std::vector<wxString> files = ReadList(kRecentGroup, wxT("File"));
  if (files.size() > kMaxRecentFiles) files.resize(kMaxRecentFiles);
  return files;
}

bool Settings::AddRecentFile(const wxString &path) {
  std::vector<wxString> files{path};
  for (const wxString &file : GetRecentFiles()) {
    if (file != path && files.size() < kMaxRecentFiles) files.push_back(file);
  }
  return WriteList(kRecentGroup, wxT("File"), files);
}
