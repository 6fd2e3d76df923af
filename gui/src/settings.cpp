#include "settings.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace {

const wxChar kIdlGroup[] = wxT("/IdlFiles");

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

std::vector<wxString> Settings::GetIdlFiles() const {
  std::vector<wxString> files;
  // Entries File1, File2, ... up to the first one missing.
  for (int i = 1;; ++i) {
    wxString value;
    if (!m_config->Read(wxString::Format(wxT("%s/File%d"), kIdlGroup, i), &value)) break;
    files.push_back(value);
  }
  return files;
}

bool Settings::SetIdlFiles(const std::vector<wxString> &paths) {
  // The caller tells the user of a failure in its own words; the toolkit's lines would repeat it.
  wxLogNull quiet;
  wxFileName::Mkdir(wxFileName(m_path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  m_config->DeleteGroup(kIdlGroup);
  for (size_t i = 0; i < paths.size(); ++i) {
    m_config->Write(wxString::Format(wxT("%s/File%zu"), kIdlGroup, i + 1), paths[i]);
  }
  return m_config->Flush();
}
