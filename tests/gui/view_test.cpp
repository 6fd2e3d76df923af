// The main window's commands through the real View and controller; modal dialogs are answered
// with wxTEST_DIALOG.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sqlite3.h>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>

#include "app_test_support.h"
#include "gui_test_support.h"
#include "data_view_dialog.h"
#include "idl_files_dialog.h"
#include "settings.h"
#include "test_support.h"
#include "topic_dialog.h"

// The last test reads this to see which core level a choice in the window leads to. The C linkage
// has to match that of the definition.
extern "C" int logger_level;

namespace rnr::test {
namespace {

// A modal dialog of type T is expected and answered by `answer`, which returns the dialog's code.
template <class T>
class ExpectDialog : public wxExpectModalBase<T, ExpectDialog<T>> {
 public:
  // The callable is stored, so whatever it captures by reference must outlive the dialog. With
  // wxTEST_DIALOG the dialog runs inside the same statement, while the test's locals are alive.
  explicit ExpectDialog(std::function<int(T *)> answer) : m_answer(std::move(answer)) {}

 protected:
  // Runs in place of the modal loop: the callable works on the live dialog, and its result is what
  // ShowModal returns to the program.
  int OnInvoked(T *dialog) const override { return m_answer(dialog); }
  wxString GetDefaultDescription() const override { return "dialog"; }

 private:
  std::function<int(T *)> m_answer;
};

// Clicks the button `id` of the dialog; the dialog's answer is what its handler decided.
int Press(wxDialog *dialog, int id) {
  // Precondition: the dialog has a child with this id, as the pointer is used right away.
  wxWindow *button = dialog->FindWindow(id);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
  // A handler that refuses leaves the return code at something other than wxID_OK, which becomes
  // wxID_CANCEL here. A test can therefore read a refused OK as wxID_CANCEL, and the dialog ends
  // as cancelled.
  return dialog->GetReturnCode() == wxID_OK ? wxID_OK : wxID_CANCEL;
}

// Null when the dialog has no such child or the child is not a text control.
wxTextCtrl *Field(wxDialog *dialog, int id) { return dynamic_cast<wxTextCtrl *>(dialog->FindWindow(id)); }

// Fills the topic dialog's fields and presses OK once.
ExpectDialog<TopicDialog> ExpectTopicDialog(const wxString &name, const wxString &type) {
  // The names are captured by copy because the expectation is used after this function has
  // returned.
  return ExpectDialog<TopicDialog>([name, type](TopicDialog *dialog) {
    EXPECT_EQ(dialog->GetTitle(), wxString("New topic"));
    Field(dialog, ID_TOPIC_NAME)->SetValue(name);
    Field(dialog, ID_TYPE_NAME)->SetValue(type);
    return Press(dialog, wxID_OK);
  });
}

// Drives the real window by handing events to its handlers, so no pointer or keyboard focus is
// needed. Each test has its own `dir` for record files, and the tests that record or look at a
// domain set its number first.
class ViewTest : public AppTest {
 protected:
  // The event is handled synchronously: when Click returns, the handler and any modal dialogs it
  // showed are done. It does not pass through the native button, so tests that care whether a
  // button is enabled check that themselves.
  void Click(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(Find<wxWindow>(id));
    Find<wxWindow>(id)->ProcessWindowEvent(click);
  }
  // Goes to the frame under the item's id, without opening a menu.
  void Menu(int id) {
    wxCommandEvent command(wxEVT_MENU, id);
    Frame()->ProcessWindowEvent(command);
  }
  // `path` must not exist yet, or the program asks whether to append and no expectation answers
  // it. The ASSERT needs a void function and leaves this helper only, not the test that called it.
  void StartRecordingAll(const std::string &path, int domain) {
    App().SetRecordAll(true);
    App().SetDomainId(domain);
    wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(path)));
    ASSERT_EQ(App().GetStatus(), Recording);
  }
  TempDir dir;
};

TEST_F(ViewTest, TheTopicDialogRefusesAnEmptyNameAndTrimsTrailingBlanksOnly) {
  // Trimming turns three blanks into an empty name, which is refused. The expectations are used in
  // the order in which the dialogs appear: first the topic dialog, then the message its OK handler
  // shows.
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("   ", "T"), ExpectMessage("topic name is empty", wxOK));
  EXPECT_TRUE(App().GetTopicList().empty());
  // No type name: whatever type the topic's writers announce.
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("t", " \t"));
  // Leading blanks count as part of a name: this is stored as two blanks and "spaced", with the
  // type as one blank and "Type".
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("  spaced  ", " Type "));
  // The same pair again is refused, saying so.
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("  spaced  ", " Type "),
                ExpectMessage("  spaced ( Type) is in the list already.", wxOK));
  // The entry made with a blank and a tab as its type was stored with an empty type, so this is
  // the same pair.
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("t", ""), ExpectMessage("t (any type) is in the list already.", wxOK));
  // Name and type together identify an entry, so a known name without a type is a new one.
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectTopicDialog("  spaced  ", ""));
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"t", ""}, {"  spaced", " Type"}, {"  spaced", ""}}));
  // The refusals have been shown in their dialogs and leave no message behind in the controller.
  EXPECT_TRUE(App().GetErrorMessage().empty());
  ASSERT_EQ(FrameTopicList()->GetItemCount(), 3);
  // The placeholder exists in the list alone; the controller holds an empty type, as the
  // comparison above shows.
  EXPECT_EQ(FrameTopicList()->GetTextValue(0, 1), wxString("(any type)"));
  EXPECT_EQ(FrameTopicList()->GetTextValue(2, 0), wxString("  spaced"));
  EXPECT_EQ(FrameTopicList()->GetTextValue(2, 1), wxString("(any type)"));
  // Cancel adds nothing.
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), wxExpectAny(wxID_CANCEL));
  EXPECT_EQ(App().GetTopicList().size(), 3u);
}

TEST_F(ViewTest, TheTopicDialogListsWhatIsOnTheDomainAndAPickedRowFillsTheNames) {
  // The process id keeps two runs of the tests on one network from seeing each other's topics
  // under the same name.
  const std::string suffix = std::to_string(getpid());
  const std::string keyed = "SurveyKeyed" + suffix, untyped = "SurveyUntyped" + suffix;
  auto publisher = [](const std::string &topic, std::vector<std::string> extra) {
    // The publishers must still be on the domain while the dialog looks for them, which may take
    // up to 20 s below, hence the linger of 60.
    std::vector<std::string> args = {"--domain", "157", "--topic", topic, "--count", "1", "--rate", "10", "--linger",
                                     "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Returned by pointer so that `first` and `second` hold the processes until the end of the
    // test.
    return std::make_unique<ChildProcess>(PublisherPath(), args);
  };
  auto first = publisher(keyed, {"--type", "keyed"});
  auto second = publisher(untyped, {"--type", "unkeyed", "--no-type-info"});
  ASSERT_TRUE(WaitForLinePumping(*first, "done", 30000));
  ASSERT_TRUE(WaitForLinePumping(*second, "done", 30000));
  App().SetDomainId(157);
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectDialog<TopicDialog>([&](TopicDialog *dialog) {
                  auto *list = dynamic_cast<wxDataViewListCtrl *>(dialog->FindWindow(ID_SURVEY_LIST));
                  // The timer refreshes the list; both topics come within the discovery time.
                  auto row = [&](const std::string &topic) {
                    // The row is looked up by name each time, because a refresh may put the topics
                    // in another order; -1 means not listed yet.
                    for (int i = 0; i < list->GetItemCount(); ++i) {
                      if (list->GetTextValue(i, 0) == wxString::FromUTF8(topic)) return i;
                    }
                    return -1;
                  };
                  // The dialog's timer needs a running event loop, and inside this callable
                  // PumpUntil provides it.
                  EXPECT_TRUE(PumpUntil([&] { return row(keyed) >= 0 && row(untyped) >= 0; }, 20000));
                  struct Expected {
                    std::string topic;
                    const char *type;
                    const char *typeInformation;
                  };
                  for (const Expected &e : {Expected{keyed, "rnrtest::Keyed", "yes"},
                                            Expected{untyped, "rnrtest::Unkeyed", "no"}}) {
                    int i = row(e.topic);
                    // A topic that never came has already failed the wait above; skipping it
                    // avoids asking the list for row -1.
                    if (i < 0) continue;
                    EXPECT_EQ(list->GetTextValue(i, 1), wxString(e.type));
                    // One publisher process and no subscriber per topic: columns 2 and 3 must read
                    // 1 and 0.
                    EXPECT_EQ(list->GetTextValue(i, 2), wxString("1"));
                    EXPECT_EQ(list->GetTextValue(i, 3), wxString("0"));
                    EXPECT_TRUE(list->GetTextValue(i, 4).Contains("Cyclone")) << list->GetTextValue(i, 4);
                    EXPECT_EQ(list->GetTextValue(i, 5), wxString(e.typeInformation));
                  }
                  const int picked = row(untyped);
                  // Without the row there is nothing to pick, so the dialog is cancelled and the
                  // check after it fails. The cast gives both return statements the type int,
                  // which the deduced return type of the lambda requires.
                  if (picked < 0) return static_cast<int>(wxID_CANCEL);
                  list->SelectRow(picked);
                  // Selecting a row from code sends no selection event, so the one a user's click
                  // would cause is sent by hand; the handler that fills the fields depends on it.
                  wxDataViewEvent selected(wxEVT_DATAVIEW_SELECTION_CHANGED, list, list->RowToItem(picked));
                  list->ProcessWindowEvent(selected);
                  EXPECT_EQ(Field(dialog, ID_TOPIC_NAME)->GetValue(), wxString::FromUTF8(untyped));
                  EXPECT_EQ(Field(dialog, ID_TYPE_NAME)->GetValue(), wxString("rnrtest::Unkeyed"));
                  // A refresh keeps the picked row selected.
                  dialog->RefreshSurvey();
                  // Compared with the topic's present row and not with `picked`, since the refresh
                  // may have moved it.
                  EXPECT_EQ(list->GetSelectedRow(), row(untyped));
                  return Press(dialog, wxID_OK);
                }));
  EXPECT_EQ(App().GetTopicList(), (TopicList{{wxString::FromUTF8(untyped), "rnrtest::Unkeyed"}}));
}

TEST_F(ViewTest, TheTopicDialogSaysWhyItCannotLookAtTheDomainAndStillAddsTheTopic) {
  // With the usual DDSI port mapping the first port is 7400 + 250 * 233 = 65650, above the limit
  // of 65535; domain 232 would give 65400.
  App().SetDomainId(233);  // its port numbers are out of range: no participant can join it
  wxTEST_DIALOG(Click(ID_ADD_TOPIC), ExpectDialog<TopicDialog>([](TopicDialog *dialog) {
                  auto *status = dynamic_cast<wxStaticText *>(dialog->FindWindow(ID_SURVEY_STATUS));
                  EXPECT_TRUE(status->GetLabel().StartsWith("Cannot look at domain 233")) << status->GetLabel();
                  EXPECT_FALSE(dialog->FindWindow(ID_SURVEY_LIST)->IsEnabled());
                  // The survey list is disabled but the name fields still work. The type is left
                  // empty, which stores the topic as one of any type.
                  Field(dialog, ID_TOPIC_NAME)->SetValue("typed by hand");
                  return Press(dialog, wxID_OK);
                }));
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"typed by hand", ""}}));
}

TEST_F(ViewTest, TheIdlFilesSettingIsPickedCheckedAndSavedForTheNextStart) {
  const wxString peer = wxString::FromUTF8(RNR_PEER_IDL);
  const wxString broken = wxString::FromUTF8(dir.File("broken.idl"));
  // The braces are never closed, so parsing this file fails.
  std::ofstream(dir.File("broken.idl")) << "module m { struct S { long x; ";
  auto list = [](wxDialog *dialog) { return dynamic_cast<wxListBox *>(dialog->FindWindow(ID_IDL_LIST)); };
  // Two files picked; OK refuses the one that does not parse and names it; removed, OK keeps
  // the other.
  wxTEST_DIALOG(Menu(ID_IDL_FILES), ExpectDialog<IdlFilesDialog>([&](IdlFilesDialog *dialog) {
                  EXPECT_EQ(list(dialog)->GetCount(), 0u);
                  EXPECT_FALSE(dialog->FindWindow(ID_IDL_REMOVE)->IsEnabled());
                  // Each press opens a file dialog that takes the next ExpectFile below. The
                  // expectations are thus listed in the order of opening: this dialog, the three
                  // file dialogs, then the message box caused by OK.
                  Press(dialog, ID_IDL_ADD);
                  Press(dialog, ID_IDL_ADD);
                  Press(dialog, ID_IDL_ADD);  // the same file again: listed once
                  EXPECT_EQ(dialog->GetFiles(), (std::vector<wxString>{peer, broken}));
                  EXPECT_EQ(Press(dialog, wxID_OK), wxID_CANCEL);
                  // The refusal has selected the offending file, the second in the list, so Remove
                  // acts on it without a selection made by the test.
                  EXPECT_EQ(list(dialog)->GetSelection(), 1);
                  Press(dialog, ID_IDL_REMOVE);
                  return Press(dialog, wxID_OK);
                }),
                ExpectFile(peer), ExpectFile(broken), ExpectFile(broken),
                ExpectDialog<wxMessageDialog>([&](wxMessageDialog *message) {
                  EXPECT_TRUE(message->GetMessage().StartsWith(broken + ": ")) << message->GetMessage();
                  EXPECT_TRUE(message->GetMessage().EndsWith("Remove or correct that file, then press OK again."));
                  return static_cast<int>(wxID_OK);
                }));
  EXPECT_EQ(App().GetIdlFiles(), (std::vector<wxString>{peer}));
  // The file the next start of the program reads, in this run's configuration folder.
  const wxString path = Settings::DefaultPath();
  // The prefix shows that the settings go to the folder set for this run and not to the one of the
  // person running the tests.
  EXPECT_TRUE(path.StartsWith(wxString::FromUTF8(getenv("XDG_CONFIG_HOME")) + "/")) << path;
  // A new Settings object has to read the file, so this checks what was saved and not what the
  // controller holds in memory.
  EXPECT_EQ(Settings(path).GetIdlFiles(), (std::vector<wxString>{peer}));
  // Cancel keeps the list; the dialog shows what is in force.
  wxTEST_DIALOG(Menu(ID_IDL_FILES), ExpectDialog<IdlFilesDialog>([&](IdlFilesDialog *dialog) {
                  EXPECT_EQ(dialog->GetFiles(), (std::vector<wxString>{peer}));
                  list(dialog)->SetSelection(0);
                  // The removal changes the dialog's own copy of the list; cancelling discards it,
                  // and neither the controller nor the file may change.
                  Press(dialog, ID_IDL_REMOVE);
                  return static_cast<int>(wxID_CANCEL);
                }));
  EXPECT_EQ(App().GetIdlFiles(), (std::vector<wxString>{peer}));
  EXPECT_EQ(Settings(path).GetIdlFiles(), (std::vector<wxString>{peer}));
}

TEST_F(ViewTest, TheMainWindowCarriesTheCompiledInIconInEverySize) {
  const wxIconBundle &icons = App().GetView()->GetIcons();
  ASSERT_EQ(icons.GetIconCount(), 4u);
  for (int size : {16, 32, 48, 64}) {
    // FALLBACK_NONE matters: otherwise the bundle may hand out an icon of another size in place of
    // a missing one.
    EXPECT_EQ(icons.GetIcon(size, wxIconBundle::FALLBACK_NONE).GetWidth(), size);
  }
  EXPECT_EQ(Frame()->GetIcons().GetIconCount(), 4u);
}

TEST_F(ViewTest, RemovingTheSelectedRowRemovesThatTopicFromControllerAndList) {
  App().AddTopic("a", "A");
  App().AddTopic("b", "B");
  App().AddTopic("c", "");
  App().AddTopic("a", "");
  // The topics went straight into the controller, so the window's list is filled by hand. Rows and
  // topics must be in the same order, because a row number decides which topic is removed.
  Frame()->SetTopicList(App().GetTopicList());
  Click(ID_REMOVE_TOPIC);  // nothing selected
  EXPECT_EQ(App().GetTopicList().size(), 4u);
  // The selected row goes, not the first of its name.
  FrameTopicList()->SelectRow(3);
  // Row 3 is "a" without a type; "a" of type "A" in row 0 has to survive.
  Click(ID_REMOVE_TOPIC);
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"a", "A"}, {"b", "B"}, {"c", ""}}));
  FrameTopicList()->SelectRow(1);
  Click(ID_REMOVE_TOPIC);
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"a", "A"}, {"c", ""}}));
  ASSERT_EQ(FrameTopicList()->GetItemCount(), 2);
  EXPECT_EQ(FrameTopicList()->GetTextValue(1, 0), wxString("c"));
  // The row of a topic without a type name.
  FrameTopicList()->SelectRow(1);
  // The list shows a placeholder for the missing type, while the controller holds an empty string;
  // the removal has to match the latter.
  Click(ID_REMOVE_TOPIC);
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"a", "A"}}));
}

TEST_F(ViewTest, TheSavePathEndsInSqlite3ExactlyOnce) {
  struct Case {
    const char *chosen;
    const char *passed;
  };
  // The ending is compared with case: "run1.SQLITE3" does not count as having it and gets a second
  // one.
  const Case cases[] = {{"run1", "run1.sqlite3"},
                        {"run1.SQLITE3", "run1.SQLITE3.sqlite3"},
                        {"run1.sqlite3", "run1.sqlite3"}};
  for (const Case &c : cases) {
    // No topic and no record all: the start fails with its message, which the View shows.
    wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(dir.File(c.chosen))),
                  ExpectMessage("There is no topic to record: add one with +, or tick Record All.", wxOK));
    // The path is handed over before the start is refused, so each case can check it without
    // running a recording.
    EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(dir.File(c.passed)));
    EXPECT_TRUE(App().GetErrorMessage().empty());
  }
  // Cancelling the dialog starts nothing and shows nothing.
  App().SetFilePath("before");
  wxTEST_DIALOG(Click(ID_RUN), ExpectFile("ignored", wxID_CANCEL));
  EXPECT_EQ(App().GetFilePath(), wxString("before"));
  // The events are not cleared in this test, so this also covers the three refused starts above.
  EXPECT_TRUE(statusEvents.empty());
}

TEST_F(ViewTest, NoToTheRunningQuestionKeepsTheRecordingAndYesEndsIt) {
  const std::string other = dir.File("other.sqlite3");
  // The builder is a temporary, gone at the end of this statement and so before the program opens
  // the file.
  RecordFileBuilder(other).Topic("a", "A");
  App().AddTopic("kept", "K");
  StartRecordingAll(dir.File("run.sqlite3"), 160);
  EXPECT_EQ(Frame()->GetTitle(), wxString::FromUTF8("run.sqlite3 \u2014 QueltDDS RnR"));
  const wxString stop = "A recording is running. Stop it and save its file?";
  // Closing the window has its own wording, because a yes there also ends the program.
  const wxString quit = "A recording is running. Stop it, save its file and quit?";
  struct Case {
    const char *name;
    std::function<void()> ask;
  };
  // One recording lives through the four cases, since each is answered with No. For "open" the
  // file is chosen first and the question follows, so the order of the expectations matters.
  const Case cases[] = {
      {"new record", [&] { wxTEST_DIALOG(Menu(wxID_NEW), ExpectMessage(stop, wxNO)); }},
      {"open", [&] { wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(other)), ExpectMessage(stop, wxNO)); }},
      // Ctrl+W, Ctrl+Q and the window's close button all close the window.
      {"close", [&] { wxTEST_DIALOG(Menu(wxID_CLOSE), ExpectMessage(quit, wxNO)); }},
      {"quit", [&] { wxTEST_DIALOG(Menu(wxID_EXIT), ExpectMessage(quit, wxNO)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.ask();
    EXPECT_EQ(App().GetStatus(), Recording);
    EXPECT_TRUE(Frame()->IsShown());
    EXPECT_EQ(Find<wxButton>(ID_RUN)->GetLabel(), wxString("Record"));
    EXPECT_TRUE(Find<wxWindow>(ID_STOP)->IsEnabled());
  }
  wxTEST_DIALOG(Menu(wxID_NEW), ExpectMessage(stop, wxYES));
  EXPECT_EQ(App().GetStatus(), ReadyToRecord);
  // The file is there and readable with no samples in it: nothing was published, and the stop
  // still completed the file.
  EXPECT_EQ(CountRows(dir.File("run.sqlite3"), "data"), 0);
  // A new record: no file yet, and the topics to record are kept.
  EXPECT_EQ(Frame()->GetTitle(), wxString("QueltDDS RnR"));
  EXPECT_FALSE(Find<wxWindow>(ID_SEE_DATA)->IsEnabled());
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"kept", "K"}}));
  // Nothing runs now: no question.
  Menu(wxID_NEW);
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"kept", "K"}}));
}

TEST_F(ViewTest, StatusBarShowsTheRunningTimeAndKeepsItAfterStop) {
  StartRecordingAll(dir.File("clock.sqlite3"), 161);
  struct Case {
    long seconds;
    const char *text;
  };
  // 3725 s is 1 h (3600), 2 min (120) and 5 s. The second case shows that hours neither wrap at 24
  // nor stop at two digits.
  const Case cases[] = {{3725, "Recording 01:02:05, 0 samples stored, "},
                        {100 * 3600, "Recording 100:00:00, 0 samples stored, "}};
  // The file's size with its write-ahead log, in the units of file managers.
  const wxString size = wxString::Format("%.1f kB", App().GetFileSize() / 1000.0);
  for (const Case &c : cases) {
    // Moves the start into the past instead of waiting. The text is written right afterwards, so
    // less than a second is added and the whole seconds still match.
    App().SetStartTimeForTest(std::chrono::system_clock::now() - std::chrono::seconds(c.seconds));
    App().GetView()->UpdateStatusText();
    EXPECT_EQ(Frame()->GetStatusBar()->GetStatusText(0), wxString(c.text) + size);
  }
  // Guards against a size of zero, with which the comparisons above would agree on "0.0 kB".
  EXPECT_GT(App().GetFileSize(), 4000u);
  // The end of the recording: its length and what its file holds, kept once it has stopped.
  Click(ID_STOP);
  EXPECT_EQ(App().GetStatus(), ReadyToRecord);
  const wxString ended = Frame()->GetStatusBar()->GetStatusText(0);
  // The 100 hours come from the start time set by the last case. The number of kB is left open,
  // because closing the file may change its size as the write-ahead log is merged.
  EXPECT_TRUE(ended.StartsWith("Recorded 100:00:00, 0 samples stored, ") && ended.EndsWith(" kB")) << ended;
  // A later update must not go on counting from the old start time.
  App().GetView()->UpdateStatusText();
  EXPECT_EQ(Frame()->GetStatusBar()->GetStatusText(0), ended);
  // The file just recorded is the one See data browses, and the title names it.
  EXPECT_TRUE(Find<wxWindow>(ID_SEE_DATA)->IsEnabled());
  EXPECT_EQ(Frame()->GetTitle(), wxString::FromUTF8("clock.sqlite3 \u2014 QueltDDS RnR"));
}

TEST_F(ViewTest, WhileRecordingTheWindowShowsWhatTheFileHoldsAndAppendingAddsToIt) {
  const std::string path = dir.File("appended.sqlite3");
  {
    // The block ends the builder before the program opens the same file.
    RecordFileBuilder file(path);
    file.Sample(file.Topic("old", "O"), 1, {0x00, 0x01, 0x00, 0x00});
  }
  const std::string topic = "Counted" + std::to_string(getpid());
  App().AddTopic(wxString::FromUTF8(topic), kKeyedType);
  App().SetDomainId(163);
  wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(path)),
                ExpectMessage(wxString::FromUTF8(path) + " already exists.\n\nAppend this recording to the samples it "
                                                         "holds, or choose another name?",
                              wxYES));
  ASSERT_EQ(App().GetStatus(), Recording) << App().GetErrorMessage();
  // Four seconds of samples: the count of the topic's row grows while they come.
  ChildProcess publisher(PublisherPath(), {"--domain", "163", "--topic", topic, "--type", "keyed", "--count", "40",
                                          "--rate", "10", "--wait-readers", "1", "--wait-timeout", "30", "--summary"});
  wxString first;
  ASSERT_TRUE(PumpUntil(
      [&] {
        // `first` is set on each round and keeps the value that ended the wait, for the check
        // below. An empty cell or "0" means that nothing has been counted yet.
        first = FrameTopicList()->GetTextValue(0, 2);
        return !first.empty() && first != "0";
      },
      30000));
  // A value below 40 proves that the row is updated during the recording and not just at its end.
  EXPECT_LT(wxAtoi(first), 40) << first;
  ASSERT_TRUE(WaitForLinePumping(publisher, "done", 60000));
  // The publisher may be done before the last samples are stored and the window has refreshed, so
  // the final count gets up to 5 s more.
  EXPECT_TRUE(PumpUntil([&] { return FrameTopicList()->GetTextValue(0, 2) == "40"; }, 5000))
      << FrameTopicList()->GetTextValue(0, 2);
  const wxString live = Frame()->GetStatusBar()->GetStatusText(0);
  EXPECT_TRUE(live.StartsWith("Recording 00:00:") && live.Contains(", 40 samples stored, ")) << live;

  Click(ID_STOP);
  const wxString ended = Frame()->GetStatusBar()->GetStatusText(0);
  EXPECT_TRUE(ended.StartsWith("Recorded 00:00:") && ended.Contains(", 40 samples stored, ")) << ended;
  EXPECT_EQ(FrameTopicList()->GetTextValue(0, 2), wxString("40"));
  // 41 is the one sample from before plus the 40 new ones, while the window counts this
  // recording's 40.
  EXPECT_EQ(CountRows(path, "data"), 41);
  EXPECT_EQ(CountRows(path, "topics", "topic_name = 'old'"), 1);
}

TEST_F(ViewTest, SeeDataDuringARecordingOpensABrowserBesideTheWindowThatFollowsTheFile) {
  const std::string path = dir.File("live.sqlite3");
  const std::string topic = "Live" + std::to_string(getpid());
  App().AddTopic(wxString::FromUTF8(topic), kKeyedType);
  App().SetDomainId(165);
  wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(path)));
  ASSERT_EQ(App().GetStatus(), Recording) << App().GetErrorMessage();
  ASSERT_TRUE(Find<wxWindow>(ID_SEE_DATA)->IsEnabled());
  Click(ID_SEE_DATA);
  // Not modal: the click returned with the browser open.
  DataViewDialog *found = nullptr;
  // The click gives back no pointer to the browser, so it is searched for among the open top level
  // windows.
  for (wxWindow *window : wxTopLevelWindows) {
    if (auto *browser = dynamic_cast<DataViewDialog *>(window)) found = browser;
  }
  ASSERT_NE(found, nullptr);
  // A weak reference turns null when the window is destroyed; a plain pointer could not show that
  // at the end of the test.
  wxWeakRef<DataViewDialog> browser = found;
  EXPECT_TRUE(browser->IsShown());
  EXPECT_EQ(browser->GetTitle(), wxString("Data of live.sqlite3"));
  auto *list = dynamic_cast<wxListCtrl *>(browser->FindWindow(ID_DATA_LIST));
  ASSERT_NE(list, nullptr);
  // Four seconds of samples: the browser, which looks once a second, sees the file grow.
  ChildProcess publisher(PublisherPath(), {"--domain", "165", "--topic", topic, "--type", "keyed", "--count", "20",
                                          "--rate", "5", "--wait-readers", "1", "--wait-timeout", "30", "--summary"});
  // The rows come while the recording stores them.
  bool sawSome = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Latches once a count between 1 and 19 is seen. Without it, 20 rows arriving together at
        // the end would pass as following the file.
        sawSome = sawSome || (list->GetItemCount() > 0 && list->GetItemCount() < 20);
        return list->GetItemCount() == 20;
      },
      60000))
      << list->GetItemCount();
  EXPECT_TRUE(sawSome);
  // Row 19 is the last of the 20 rows, counted from 0.
  EXPECT_EQ(list->GetItemText(19, 2), wxString::FromUTF8(topic));
  // The main window takes clicks meanwhile.
  Click(ID_STOP);
  EXPECT_EQ(App().GetStatus(), ReadyToRecord);
  browser->Close();
  // Closing a top level window deletes it later, from the event loop, so events have to run before
  // the reference becomes null. A timeout here shows up in the check that follows.
  PumpUntil([&] { return !browser; }, 2000);
  EXPECT_FALSE(browser);
}

TEST_F(ViewTest, RecordingIntoAFileThatExistsAsksFirstToAppendOrChooseAnotherName) {
  const std::string existing = dir.File("existing.sqlite3"), other = dir.File("other.sqlite3");
  {
    RecordFileBuilder file(existing);
    file.Sample(file.Topic("old", "O"), 1, {0x00, 0x01, 0x00, 0x00});
  }
  RecordFileBuilder(other).Topic("other", "O");
  auto question = [](const std::string &path) {
    return wxString::FromUTF8(path) +
           " already exists.\n\nAppend this recording to the samples it holds, or choose another name?";
  };
  App().SetRecordAll(true);
  App().SetDomainId(162);
  const std::string fresh = dir.File("fresh.sqlite3");
  struct Case {
    const char *name;
    // Each case holds its whole dialog sequence as a callable, because the number and order of the
    // expectations differ from case to case.
    std::function<void()> run;
    std::string recordsInto;  // empty: nothing starts
  };
  const Case cases[] = {
      {"append", [&] {
         wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(existing)),
                       ExpectMessage(question(existing), wxYES));
       },
       existing},
      // The name is asked for again, and a second name that exists is asked about too.
      {"another name", [&] {
         // No means another name: the program goes back to the file dialog and repeats the check
         // on the new name until one is free.
         wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(existing)), ExpectMessage(question(existing), wxNO),
                       ExpectFile(wxString::FromUTF8(other)), ExpectMessage(question(other), wxNO),
                       ExpectFile(wxString::FromUTF8(fresh)));
       },
       fresh},
      {"cancel the question", [&] {
         wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(existing)),
                       ExpectMessage(question(existing), wxCANCEL));
       },
       ""},
      {"cancel the second file dialog", [&] {
         wxTEST_DIALOG(Click(ID_RUN), ExpectFile(wxString::FromUTF8(existing)), ExpectMessage(question(existing), wxNO),
                       ExpectFile("ignored", wxID_CANCEL));
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A known path and an empty event list make it visible whether a cancelled case changed
    // anything.
    App().SetFilePath("before");
    statusEvents.clear();
    c.run();
    if (c.recordsInto.empty()) {
      EXPECT_EQ(App().GetStatus(), ReadyToRecord);
      EXPECT_EQ(App().GetFilePath(), wxString("before"));
      EXPECT_TRUE(statusEvents.empty());
      continue;
    }
    ASSERT_EQ(App().GetStatus(), Recording) << App().GetErrorMessage();
    EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(c.recordsInto));
    // The next case presses Record again, which needs the window back in its ready state.
    Click(ID_STOP);
  }
  // What the files held is still there: appended to, never replaced.
  EXPECT_EQ(CountRows(existing, "data"), 1);
  EXPECT_EQ(CountRows(existing, "topics", "topic_name = 'old'"), 1);
  EXPECT_EQ(CountRows(other, "topics", "topic_name = 'other'"), 1);
  EXPECT_EQ(CountRows(fresh, "data"), 0);
}

TEST_F(ViewTest, OpeningAFileSwitchesToReplayNamesItAndAFailedOpenKeepsWhatWasOpen) {
  const std::string open = dir.File("open.sqlite3"), text = dir.File("text.sqlite3");
  RecordFileBuilder(open).Topic("a", "A");
  // Has the right ending but no database inside, so the contents must decide and not the name.
  std::ofstream(text) << "plain text, no database";
  App().AddTopic("mine", "M");
  // From Record, a file that cannot be read changes nothing: no file, the topics to record.
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(text)),
                ExpectMessage("Cannot open " + wxString::FromUTF8(text) + ": file is not a database.", wxOK));
  EXPECT_EQ(App().GetStatus(), ReadyToRecord);
  EXPECT_TRUE(App().GetFilePath().empty());
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"mine", "M"}}));
  EXPECT_EQ(Frame()->GetTitle(), wxString("QueltDDS RnR"));

  // Opening replaces the listed topics with those of the file; "mine" is set aside and has to come
  // back at the end of the test.
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(open)));
  EXPECT_EQ(App().GetStatus(), ReadyToReplay);
  EXPECT_EQ(Frame()->GetTitle(), wxString::FromUTF8("open.sqlite3 \u2014 QueltDDS RnR"));
  EXPECT_TRUE(Frame()->GetStatusBar()->GetStatusText(0).StartsWith("Ready to replay 1 topic, "));
  EXPECT_EQ(Find<wxButton>(ID_RUN)->GetLabel(), wxString("Replay"));
  EXPECT_TRUE(Find<wxWindow>(ID_SEE_DATA)->IsEnabled());
  EXPECT_FALSE(Find<wxWindow>(ID_ADD_TOPIC)->IsEnabled());
  ASSERT_EQ(FrameTopicList()->GetItemCount(), 1);
  EXPECT_EQ(FrameTopicList()->GetTextValue(0, 1), wxString("A"));
  // Cancel keeps everything.
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile("x", wxID_CANCEL));
  EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(open));
  // A file that is no record file is reported at once, and the file open before stays open:
  // Replay and See data act on it, and the title still names it.
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(text)),
                ExpectMessage("Cannot open " + wxString::FromUTF8(text) + ": file is not a database.\n\n" +
                                  wxString::FromUTF8(open) + " stays open.",
                              wxOK));
  // The failure has been shown, and no message stays in the controller for a later command.
  EXPECT_TRUE(App().GetErrorMessage().empty());
  EXPECT_EQ(App().GetStatus(), ReadyToReplay);
  EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(open));
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"a", "A"}}));
  EXPECT_EQ(Frame()->GetTitle(), wxString::FromUTF8("open.sqlite3 \u2014 QueltDDS RnR"));
  // New record brings the topics to record back.
  Menu(wxID_NEW);
  // The topics to record have outlived a successful open, a cancelled one and a failed one.
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"mine", "M"}}));
}

TEST_F(ViewTest, FilesDroppedOrUsedRecentlyOpenLikeTheOpenCommand) {
  const std::string first = dir.File("first.sqlite3"), second = dir.File("second & more.sqlite3");
  RecordFileBuilder(first).Topic("one", "O");
  RecordFileBuilder(second).Topic("two", "T");
  // A drop of several files opens the first, once the toolkit's drop handling is over.
  auto *target = dynamic_cast<wxFileDropTarget *>(Frame()->GetDropTarget());
  ASSERT_NE(target, nullptr);
  wxArrayString dropped;
  dropped.Add(wxString::FromUTF8(first));
  dropped.Add(wxString::FromUTF8(second));
  // True means that the drop was accepted; the file is opened later, so the status is waited for
  // and not checked at once.
  EXPECT_TRUE(target->OnDropFiles(10, 10, dropped));
  ASSERT_TRUE(PumpUntil([] { return App().GetStatus() == ReadyToReplay; }, 2000));
  EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(first));
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(second)));
  // File > Open recent lists them, most recent first, and its entries open them.
  wxMenuItem *entry = Frame()->GetMenuBar()->FindItem(ID_RECENT_MENU);
  ASSERT_NE(entry, nullptr);
  wxMenu *recent = entry->GetSubMenu();
  ASSERT_GE(recent->GetMenuItemCount(), 2u);
  // A single ampersand in a menu label marks the shortcut letter, so one in a file name has to be
  // doubled to be shown.
  EXPECT_EQ(recent->FindItemByPosition(0)->GetItemLabel(), wxString::FromUTF8(dir.File("second && more.sqlite3")));
  EXPECT_EQ(recent->FindItemByPosition(1)->GetItemLabel(), wxString::FromUTF8(first));
  // The entry ids follow the positions in the menu: offset 1 is the second entry, the file that
  // was dropped.
  Menu(ID_RECENT_FILE_FIRST + 1);
  EXPECT_EQ(App().GetFilePath(), wxString::FromUTF8(first));
  EXPECT_EQ(App().GetTopicList(), (TopicList{{"one", "O"}}));
  // Kept for the next start, with the folder the file dialogs start in.
  Settings settings(Settings::DefaultPath());
  // Opening the second entry made it the most recent, so the order in the menu above has been
  // reversed.
  EXPECT_EQ(settings.GetRecentFiles()[0], wxString::FromUTF8(first));
  EXPECT_EQ(settings.GetFolder(), wxString::FromUTF8(dir.Path()));
}

TEST_F(ViewTest, RecordAllIsClearAndDisabledInReplayAndBackInRecord) {
  RecordFileBuilder(dir.File("replay.sqlite3")).Topic("a", "A");
  auto *check = Find<wxCheckBox>(ID_RECORD_ALL);
  check->SetValue(true);
  wxCommandEvent checked(wxEVT_CHECKBOX, ID_RECORD_ALL);
  checked.SetInt(1);
  // SetValue changes the box without sending an event, so the handler is called with one made by
  // hand.
  check->ProcessWindowEvent(checked);
  EXPECT_FALSE(FrameTopicList()->IsShown());
  wxTEST_DIALOG(Menu(wxID_OPEN), ExpectFile(wxString::FromUTF8(dir.File("replay.sqlite3"))));
  // The file's topics show; record all is not a choice of a replay.
  EXPECT_FALSE(check->IsChecked());
  EXPECT_FALSE(check->IsEnabled());
  EXPECT_TRUE(FrameTopicList()->IsShown());
  EXPECT_EQ(FrameTopicList()->GetItemCount(), 1);
  Menu(wxID_NEW);
  // The tick was cleared for the replay but the choice was remembered, so a new record restores it
  // and hides the list again.
  EXPECT_TRUE(check->IsChecked());
  EXPECT_TRUE(check->IsEnabled());
  EXPECT_FALSE(FrameTopicList()->IsShown());
}

TEST_F(ViewTest, AboutNamesTheVersionsOfTheProgramAndItsLibraries) {
  const wxString text = View::AboutText();
  EXPECT_TRUE(text.Contains("Version 0.")) << text;
  EXPECT_TRUE(text.Contains("Eclipse Cyclone DDS 0.10.")) << text;
  // Asks the SQLite library in use for its version, so the check holds after a library update.
  EXPECT_TRUE(text.Contains(wxString("SQLite ") + sqlite3_libversion())) << text;
  EXPECT_TRUE(text.Contains("wxWidgets 3.")) << text;
}

TEST_F(ViewTest, SeeDataOnAFileThatIsNoRecordSaysCannotOpenFile) {
  std::string text = dir.File("text.sqlite3");
  // First a real record file, so that the path is known to be usable; the contents are replaced
  // further down.
  RecordFileBuilder(text).Topic("a", "A");
  App().SetMethod(Replay);
  // Method and path are set directly, passing by the check made on opening. See data itself has to
  // notice that the file is no database.
  App().SetFilePath(wxString::FromUTF8(text));
  std::ofstream(text, std::ios::trunc) << "not a database at all, just text";
  WxLogCapture log;  // the data source's own error line
  wxTEST_DIALOG(Click(ID_SEE_DATA),
                ExpectMessage("Cannot read " + wxString::FromUTF8(text) + " as a record file (see the log).", wxOK));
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
  // The event still carries 1 although the box is now clear, so the check below passes only if the
  // handler goes by the box.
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
  // Within the list the core level is 5 minus the index: 2 gives 3, 3 gives 2 and 5 gives 0. For
  // -1 (nothing selected) and 6 that would give 6 and -1; both must end at 0. Index 3 comes last
  // to show that the level can leave 0 again.
  for (const Case &c : {Case{2, 3}, Case{5, 0}, Case{-1, 0}, Case{6, 0}, Case{3, 2}}) {
    wxCommandEvent choice(wxEVT_COMBOBOX, ID_LOG_LEVEL);
    choice.SetInt(c.index);
    Find<wxWindow>(ID_LOG_LEVEL)->ProcessWindowEvent(choice);
    EXPECT_EQ(logger_level, c.core) << c.index;
  }
}

}  // namespace
}  // namespace rnr::test
