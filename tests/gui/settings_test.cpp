// The settings file: what is written is read back as it was, by a new reader of the file, and a
// file that cannot be written is reported.
#include <gtest/gtest.h>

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

TEST(SettingsTest, AFileThatCannotBeWrittenIsReported) {
  TempDir dir;
  std::ofstream(dir.File("not-a-folder")) << "a file where the folder should be";
  EXPECT_FALSE(Settings(wxString::FromUTF8(dir.File("not-a-folder/queltdds-rnr.conf"))).SetIdlFiles({"/a.idl"}));
}

}  // namespace
}  // namespace rnr::test
