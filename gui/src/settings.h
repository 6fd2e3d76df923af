// The desktop program's settings that outlive a run, kept in a wxFileConfig file under the
// user's configuration folder ($XDG_CONFIG_HOME, or ~/.config, /queltdds-rnr.conf).
#ifndef RNR_GUI_SETTINGS_H
#define RNR_GUI_SETTINGS_H

#include <memory>
#include <utility>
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
  // The domain id of the last run or choice; 0 when none was kept.
  int GetDomainId() const;
  bool SetDomainId(int domainId);
  // The replay's rate, one of the rate choice's (0: as fast as possible); 1 when none was kept.
  double GetReplayRate() const;
  bool SetReplayRate(double rate);
  // Whether replays loop until stopped; false when none was kept.
  bool GetReplayLoop() const;
  bool SetReplayLoop(bool loop);
  // The topics to record, (topic name, type name) pairs in the user's order.
  std::vector<std::pair<wxString, wxString>> GetRecordTopics() const;
  bool SetRecordTopics(const std::vector<std::pair<wxString, wxString>> &topics);
  // The folder of the last record file chosen or opened; empty when none was kept.
  wxString GetFolder() const;
  bool SetFolder(const wxString &folder);
  // The widths of the browser's sample list columns, in pixels, as the user left them; empty
  // when none were kept.
  std::vector<int> GetBrowserColumnWidths() const;
  bool SetBrowserColumnWidths(const std::vector<int> &widths);
  // Recently used record files, most recent first, at most kMaxRecentFiles.
  static constexpr size_t kMaxRecentFiles = 8;
  std::vector<wxString> GetRecentFiles() const;
  // Puts `path` first (once) and writes the list.
  bool AddRecentFile(const wxString &path);

 private:
  // Replaces the entries of `group` by `values` (Key1, Key2, ...) and writes the file.
  bool WriteList(const wxString &group, const wxString &key, const std::vector<wxString> &values);
  std::vector<wxString> ReadList(const wxString &group, const wxString &key) const;
  bool Write(const wxString &key, const wxString &value);

  wxString m_path;
  std::unique_ptr<wxFileConfig> m_config;
};

#endif
