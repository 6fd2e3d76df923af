// The main window's commands through the real View and controller; modal dialogs are answered
// with wxTEST_DIALOG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>

#include "app_test_support.h"
#include "gui_test_support.h"
#include "test_support.h"

extern "C" int logger_level;

namespace rnr::test {
namespace {

// Fills the topic dialog's fields and presses OK once; the dialog's answer is what the OK
// handler decided (wxID_OK only when it accepted the names).
class ExpectTopicDialog : public wxExpectModalBase<TopicInputDialog, ExpectTopicDialog> {
 public:
  ExpectTopicDialog(const wxString &name, const wxString &type) : m_name(name), m_type(type) {}

 protected:
  int OnInvoked(TopicInputDialog *dialog) const override {
    EXPECT_EQ(dialog->GetTitle(), wxString("New topic"));
    dynamic_cast<wxTextCtrl *>(dialog->FindWindow(ID_TOPIC_NAME))->SetValue(m_name);
    dynamic_cast<wxTextCtrl *>(dialog->FindWindow(ID_TYPE_NAME))->SetValue(m_type);
    wxWindow *ok = dialog->FindWindow(wxID_OK);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->ProcessWindowEvent(click);
    return dialog->GetReturnCode() == wxID_OK ? wxID_OK : wxID_CANCEL;
  }
  wxString GetDefaultDescription() const override { return "topic dialog"; }

 private:
  wxString m_name;
  wxString m_type;
};

class ViewTest : public AppTest {
 protected:
  void Click(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(Find<wxWindow>(id));
    Find<wxWindow>(id)->ProcessWindowEvent(click);
  }
  void Menu(int id) {
    wxCommandEvent command(wxEVT_MENU, id);
    Frame()->ProcessWindowEvent(command);
  }
  void StartRecordingAll(const std::string &path, int domain) {
    App().SetRecordAll(true);
    App().SetDomainId(domain);
    wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(path)));
    ASSERT_EQ(App().GetStatus(), Recording);
  }
  TempDir dir;
};

TEST_F(ViewTest, TheTopicDialogRefusesEmptyNamesAndTrimsTrailingBlanksOnly) {
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("   ", "T"), ExpectMessage("topic name is empty", wxOK));
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("t", " \t"), ExpectMessage("type name is empty", wxOK));
  EXPECT_TRUE(App().GetTopicList().empty());
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("  spaced  ", " Type "));
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("  spaced  ", " Type "));
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"  spaced", " Type"}, {"  spaced", " Type"}}));
  ASSERT_EQ(FrameTopicList()->GetItemCount(), 2);
  EXPECT_EQ(FrameTopicList()->GetTextValue(1, 0), wxString("  spaced"));
  // Cancel adds nothing.
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), wxExpectAny(wxID_CANCEL));
  EXPECT_EQ(App().GetTopicList().size(), 2u);
}

TEST_F(ViewTest, TheMainWindowCarriesTheCompiledInIconInEverySize) {
  const wxIconBundle &icons = App().GetView()->GetIcons();
  ASSERT_EQ(icons.GetIconCount(), 4u);
  for (int size : {16, 32, 48, 64}) {
    EXPECT_EQ(icons.GetIcon(size, wxIconBundle::FALLBACK_NONE).GetWidth(), size);
  }
  EXPECT_EQ(Frame()->GetIcons().GetIconCount(), 4u);
}

TEST_F(ViewTest, RemovingTheSelectedRowRemovesThatTopicFromControllerAndList) {
  App().AddTopic("a", "A");
  App().AddTopic("b", "B");
  Frame()->SetTopicList(App().GetTopicList());
  Click(ID_REMOVE_TOPIC);  // nothing selected
  EXPECT_EQ(App().GetTopicList().size(), 2u);
  FrameTopicList()->SelectRow(0);
  Click(ID_REMOVE_TOPIC);
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"b", "B"}}));
  ASSERT_EQ(FrameTopicList()->GetItemCount(), 1);
  EXPECT_EQ(FrameTopicList()->GetTextValue(0, 0), wxString("b"));
}

TEST_F(ViewTest, TheSavePathEndsInSqlite3ExactlyOnce) {
  struct Case {
    const char *chosen;
    const char *passed;
  };
  const Case cases[] = {{"run1", "run1.sqlite3"},
                        {"run1.SQLITE3", "run1.SQLITE3.sqlite3"},
                        {"run1.sqlite3", "run1.sqlite3"}};
  for (const Case &c : cases) {
    // No topic and no record all: the start fails with its message, which the View shows.
    wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(dir.File(c.chosen))),
                  ExpectMessage("There is no topic for recording", wxOK));
    EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(dir.File(c.passed)));
    EXPECT_TRUE(App().GetErrorMessage().empty());
  }
  // Cancelling the dialog starts nothing and shows nothing.
  App().SetFilePath("before");
  wxTEST_DIALOG(Click(ID_RUN), ExpectFile("ignored", wxID_CANCEL));
  EXPECT_EQ(App().GetFilePath(), wxString("before"));
  EXPECT_TRUE(statusEvents.empty());
}

TEST_F(ViewTest, NoToTheRunningQuestionKeepsTheRecordingAndYesEndsIt) {
  StartRecordingAll(dir.File("run.sqlite3"), 160);
  for (int command : {wxID_NEW, wxID_OPEN}) {
    wxTEST_DIALOG(Menu(command), ExpectMessage("Current RNR is running. stop it?", wxNO));
    EXPECT_EQ(App().GetStatus(), Recording);
    EXPECT_EQ(Find<wxButton>(ID_RUN)->GetLabel(), wxString("Record"));
    EXPECT_TRUE(Find<wxWindow>(ID_STOP)->IsEnabled());
  }
  wxTEST_DIALOG(Menu(wxID_NEW), ExpectMessage("Current RNR is running. stop it?", wxYES));
  EXPECT_EQ(App().GetStatus(), ReadyToRecord);
  EXPECT_EQ(CountRows(dir.File("run.sqlite3"), "data"), 0);
  // Nothing runs now: no question.
  App().AddTopic("a", "A");
  Menu(wxID_NEW);
  EXPECT_TRUE(App().GetTopicList().empty());
}

TEST_F(ViewTest, StatusBarShowsTheRunningTimeAndKeepsItAfterStop) {
  StartRecordingAll(dir.File("clock.sqlite3"), 161);
  struct Case {
    long seconds;
    const char *text;
  };
  const Case cases[] = {{3725, "Recording... 01:02:05"}, {100 * 3600, "Recording... 100:00:00"}};
  for (const Case &c : cases) {
    App().SetStartTimeForTest(std::chrono::system_clock::now() - std::chrono::seconds(c.seconds));
    App().GetView()->UpdateStatusText();
    EXPECT_EQ(Frame()->GetStatusBar()->GetStatusText(0), wxString(c.text));
  }
  Click(ID_STOP);
  EXPECT_EQ(App().GetStatus(), ReadyToRecord);
  App().GetView()->UpdateStatusText();
  EXPECT_EQ(Frame()->GetStatusBar()->GetStatusText(0), wxString("Recording... 100:00:00"));
}

TEST_F(ViewTest, OpeningAFileSwitchesToReplayAndListsItsTopics) {
  RecordFileBuilder(dir.File("open.sqlite3")).Topic("a", "A");
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(dir.File("open.sqlite3"))));
  EXPECT_EQ(App().GetStatus(), ReadyToReplay);
  EXPECT_EQ(Find<wxButton>(ID_RUN)->GetLabel(), wxString("Replay"));
  EXPECT_TRUE(Find<wxWindow>(ID_SEE_DATA)->IsEnabled());
  EXPECT_FALSE(Find<wxWindow>(ID_ADD_TOPIC)->IsEnabled());
  ASSERT_EQ(FrameTopicList()->GetItemCount(), 1);
  EXPECT_EQ(FrameTopicList()->GetTextValue(0, 1), wxString("A"));
  // Cancel keeps everything.
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile("x", wxID_CANCEL));
  EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(dir.File("open.sqlite3")));
  // A file that is no record file is reported at once, not after the next Replay.
  std::ofstream(dir.File("text.sqlite3")) << "plain text, no database";
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(dir.File("text.sqlite3"))),
                ExpectMessage("Failed to open file(error: file is not a database)", wxOK));
  EXPECT_TRUE(App().GetErrorMessage().empty());
}

TEST_F(ViewTest, SeeDataOnAFileThatIsNoRecordSaysCannotOpenFile) {
  std::string text = dir.File("text.sqlite3");
  RecordFileBuilder(text).Topic("a", "A");
  App().SetMethod(Replay);
  App().SetFilePath(wxString::FromUTF8(text));
  std::ofstream(text, std::ios::trunc) << "not a database at all, just text";
  WxLogCapture log;  // the data source's own error line
  wxTEST_DIALOG(Click(ID_SEE_DATA), ExpectMessage("Cannot open file", wxOK));
  EXPECT_TRUE(log.Contains("sqlite3 error: "));
}

TEST_F(ViewTest, RecordAllHidesTheTopicControlsAndSettingsReachTheController) {
  auto *check = Find<wxCheckBox>(ID_RECORD_ALL);
  check->SetValue(true);
  wxCommandEvent checked(wxEVT_CHECKBOX, ID_RECORD_ALL);
  checked.SetInt(1);
  check->ProcessWindowEvent(checked);
  EXPECT_TRUE(App().IsRecordAll());
  EXPECT_FALSE(FrameTopicList()->IsShown());
  EXPECT_FALSE(Find<wxWindow>(ID_ADD_TOPIC)->IsShown());
  check->SetValue(false);
  check->ProcessWindowEvent(checked);
  EXPECT_FALSE(App().IsRecordAll());
  EXPECT_TRUE(FrameTopicList()->IsShown());

  wxSpinEvent spin(wxEVT_SPINCTRL, ID_DOMAIN_ID);
  spin.SetPosition(42);
  Find<wxWindow>(ID_DOMAIN_ID)->ProcessWindowEvent(spin);
  EXPECT_EQ(App().GetDomainId(), 42);

  struct Case {
    int index;
    int core;
  };
  for (const Case &c : {Case{2, 3}, Case{5, 0}, Case{-1, 0}, Case{6, 0}, Case{3, 2}}) {
    wxCommandEvent choice(wxEVT_COMBOBOX, ID_LOG_LEVEL);
    choice.SetInt(c.index);
    Find<wxWindow>(ID_LOG_LEVEL)->ProcessWindowEvent(choice);
    EXPECT_EQ(logger_level, c.core) << c.index;
  }
}

}  // namespace
}  // namespace rnr::test
