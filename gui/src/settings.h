// The desktop program's settings that outlive a run, kept in a wxFileConfig file under the
// user's configuration folder ($XDG_CONFIG_HOME, or ~/.config, /queltdds-rnr.conf).
#ifndef RNR_GUI_SETTINGS_H
#define RNR_GUI_SETTINGS_H

#include <memory>
#include <vector>

#include <wx/string.h>

class wxFileConfig;

class Settings {
 public:
  // The settings file of the current user.
  static wxString DefaultPath();

  // Reads the file at `path`; a missing or unreadable file gives the defaults (an empty list).
  explicit Settings(const wxString &path);
  ~Settings();
  Settings(const Settings &) = delete;
  Settings &operator=(const Settings &) = delete;

  const wxString &GetPath() const { return m_path; }
  // The IDL files whose types describe topics without a type description, in the user's order.
  std::vector<wxString> GetIdlFiles() const;
  // Replaces the list and writes the file at once (its folder is made when missing); false when
  // the file cannot be written, and then the file keeps what it held.
  bool SetIdlFiles(const std::vector<wxString> &paths);

 private:
  wxString m_path;
  std::unique_ptr<wxFileConfig> m_config;
};

#endif
