// The settings file: what is written is read back as it was, by a new reader of the file, and a
// file that cannot be written is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "settings.h"
#include "test_support.h"

namespace rnr::test {
namespace {

TEST(SettingsTest, IdlFilesAreReadBackExactlyByTheNextReader) {
  TempDir dir;
  const wxString path = wxString::FromUTF8(dir.File("config/queltdds-rnr.conf"));  // the folder is made
  EXPECT_TRUE(Settings(path).GetIdlFiles().empty());
  const std::vector<wxString> cases[] = {
      {"/plain/types.idl"},
      // What a config file could take for its own syntax: variables, comments, escapes, quotes,
      // blanks at either end, non-ASCII letters.
      {"/a b/$HOME/${USER}/%PATH%.idl", "/x/#not a comment;.idl", "/back\\slash\\n.idl", " /spaced.idl ",
       "/\"quoted\"=.idl", wxString::FromUTF8("/typ\xc3\xa9s/\xe5\x9e\x8b.idl")},
      {},
  };
  for (const std::vector<wxString> &files : cases) {
    Settings writer(path);
    ASSERT_TRUE(writer.SetIdlFiles(files));
    EXPECT_EQ(writer.GetIdlFiles(), files);
    EXPECT_EQ(Settings(path).GetIdlFiles(), files);
  }
}

TEST(SettingsTest, DomainTopicsFolderRecentFilesAndColumnsAreReadBackAndBadValuesGiveDefaults) {
  TempDir dir;
  const wxString path = wxString::FromUTF8(dir.File("queltdds-rnr.conf"));
  {
    Settings fresh(path);
    EXPECT_EQ(fresh.GetDomainId(), 0);
    EXPECT_EQ(fresh.GetReplayRate(), 1.0);
    EXPECT_FALSE(fresh.GetReplayLoop());
    EXPECT_TRUE(fresh.GetRecordTopics().empty());
    EXPECT_TRUE(fresh.GetFolder().empty());
    EXPECT_TRUE(fresh.GetRecentFiles().empty());
    EXPECT_TRUE(fresh.GetBrowserColumnWidths().empty());
  }
  const std::vector<std::pair<wxString, wxString>> topics = {{"robot/pose", "geo::Pose"}, {"any", ""},
                                                             {"a=b;#c", "x::Y"}};
  {
    Settings writer(path);
    ASSERT_TRUE(writer.SetDomainId(233));
    ASSERT_TRUE(writer.SetReplayRate(0.5));
    ASSERT_TRUE(writer.SetReplayLoop(true));
    ASSERT_TRUE(writer.SetRecordTopics(topics));
    ASSERT_TRUE(writer.SetFolder("/data/$runs"));
    ASSERT_TRUE(writer.SetBrowserColumnWidths({70, 250, 120, 140}));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer.AddRecentFile(wxString::Format("/r/%d.sqlite3", i)));
    ASSERT_TRUE(writer.AddRecentFile("/r/5.sqlite3"));  // used again: first, once
  }
  Settings reader(path);
  EXPECT_EQ(reader.GetDomainId(), 233);
  EXPECT_EQ(reader.GetReplayRate(), 0.5);
  EXPECT_TRUE(reader.GetReplayLoop());
  EXPECT_EQ(reader.GetRecordTopics(), topics);
  EXPECT_EQ(reader.GetFolder(), wxString("/data/$runs"));
  EXPECT_EQ(reader.GetBrowserColumnWidths(), (std::vector<int>{70, 250, 120, 140}));
  const std::vector<wxString> recent = reader.GetRecentFiles();
  ASSERT_EQ(recent.size(), Settings::kMaxRecentFiles);
  EXPECT_EQ(recent[0], wxString("/r/5.sqlite3"));
  EXPECT_EQ(recent[1], wxString("/r/9.sqlite3"));
  EXPECT_EQ(std::count(recent.begin(), recent.end(), wxString("/r/5.sqlite3")), 1);
  // Values a person may have typed into the file: out of range, not numbers.
  std::ofstream(dir.File("bad.conf")) << "DomainId=234\nReplayRate=1000\nReplayLoop=yes\n[BrowserColumns]\nWidth1=70\nWidth2=wide\n";
  Settings bad(wxString::FromUTF8(dir.File("bad.conf")));
  EXPECT_EQ(bad.GetDomainId(), 0);
  EXPECT_EQ(bad.GetReplayRate(), 1.0);
  EXPECT_FALSE(bad.GetReplayLoop());
  EXPECT_TRUE(bad.GetBrowserColumnWidths().empty());
}

TEST(SettingsTest, AFileThatCannotBeWrittenIsReported) {
  TempDir dir;
  std::ofstream(dir.File("not-a-folder")) << "a file where the folder should be";
  EXPECT_FALSE(Settings(wxString::FromUTF8(dir.File("not-a-folder/queltdds-rnr.conf"))).SetIdlFiles({"/a.idl"}));
}

}  // namespace
}  // namespace rnr::test
