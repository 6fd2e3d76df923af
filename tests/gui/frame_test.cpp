// The main window's layout and frame, built under a probe handler that keeps what the frame
// forwards; the topic dialog's and the browser's layouts.
#include <gtest/gtest.h>

#include <vector>

#include <wx/combobox.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "gui.h"
#include "gui_test_support.h"
#include "rnr_gui_frame.h"

namespace {

// Keeps every event the frame hands on.
class ProbeHandler : public wxEvtHandler {
 public:
  // Removal requests are kept apart from the other events: they go into removals, while whatever
  // arrives through ProcessEvent goes into types and ids. A test must look in the right place,
  // since Count does not see a removal delivered this way.
  ProbeHandler() {
    // Delivered with ProcessEventLocally, which reaches bound handlers, not ProcessEvent.
    Bind(wxEVT_REMOVE_TOPIC_BTN_CLICKED,
         [this](wxTopicEvent &topic) { removals.emplace_back(topic.topicName, topic.typeName); });
  }
  // Notes the event and returns false, which tells the caller it was not handled. The override
  // does not call the base class, so handlers bound on the probe do not run for events that come
  // this way.
  bool ProcessEvent(wxEvent &event) override {
    types.push_back(event.GetEventType());
    ids.push_back(event.GetId());
    return false;
  }
  // Counts the events of one type, and with the default wxID_ANY those from any window id.
  int Count(wxEventType type, int id = wxID_ANY) const {
    int n = 0;
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i] == type && (id == wxID_ANY || ids[i] == id)) ++n;
    }
    return n;
  }
  // types and ids grow together: the same index in both describes one event.
  std::vector<wxEventType> types;
  std::vector<int> ids;
  TopicList removals;
};

// The frame exposes its controls to the tests only through window ids, as View finds them.
class FrameTest : public ::testing::Test {
 protected:
  // The probe stands where the application's handler would, so the frame can be tested without
  // recording or replaying anything. It is a member of the fixture and so outlives the frame,
  // which TearDown destroys first.
  void SetUp() override {
    frame = new RnrGuidFrame(&probe);
    frame->Show();
    rnr::test::Pump();
  }
  void TearDown() override {
    // wxWidgets puts off deleting a top-level window until the event loop is idle, so events are
    // pumped once more to let the frame go before the next test creates its own.
    frame->Destroy();
    rnr::test::Pump();
  }
  template <class T>
  T *Find(int id) {
    // The cast gives null both for an unknown id and for a control of another class, so a failure
    // here can mean either. The failure is recorded and null is returned, because ASSERT cannot be
    // used in a function with a result.
    T *window = dynamic_cast<T *>(frame->FindWindow(id));
    EXPECT_NE(window, nullptr) << "no window " << id;
    return window;
  }
  // Inside the fixture this name hides the type TopicList, which is why a test below writes
  // ::TopicList for the type.
  wxDataViewListCtrl *TopicList() { return rnr::test::FindListCtrl(frame); }

  ProbeHandler probe;
  RnrGuidFrame *frame = nullptr;
};

TEST_F(FrameTest, OpensAtItsLayoutSizeWithTheSettingsOfAFreshStart) {
  EXPECT_EQ(frame->GetTitle(), wxString("QueltDDS RnR"));
  EXPECT_EQ(frame->GetSize(), wxSize(560, 760));
  EXPECT_EQ(Find<wxButton>(ID_RUN)->GetLabel(), wxString("Run"));

  auto *levels = Find<wxComboBox>(ID_LOG_LEVEL);
  ASSERT_EQ(levels->GetCount(), 6u);
  const char *entries[] = {"Fatal Error", "Error", "Warning", "Info", "Debug", "Verbose"};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(levels->GetString(i), wxString(entries[i]));
  // Index 3 is "Info", so the order of the entries above and the starting selection have to change
  // together.
  EXPECT_EQ(levels->GetSelection(), 3);
  EXPECT_TRUE(levels->HasFlag(wxCB_READONLY));

  auto *domain = Find<wxSpinCtrl>(ID_DOMAIN_ID);
  EXPECT_EQ(domain->GetMin(), 0);
  EXPECT_EQ(domain->GetMax(), 233);
  EXPECT_EQ(domain->GetValue(), 0);
  EXPECT_FALSE(Find<wxCheckBox>(ID_RECORD_ALL)->IsChecked());

  wxMenuBar *menus = frame->GetMenuBar();
  ASSERT_NE(menus, nullptr);
  EXPECT_EQ(menus->GetMenuLabel(0), wxString("&File"));
  // GetItemLabel returns the raw label, with the & of the mnemonic and the shortcut after the tab,
  // so a changed shortcut fails here too.
  EXPECT_EQ(menus->FindItem(wxID_NEW)->GetItemLabel(), wxString("&New record\tCTRL+N"));
  EXPECT_EQ(menus->FindItem(wxID_OPEN)->GetItemLabel(), wxString("&Open a file\tCTRL+O"));
  EXPECT_EQ(menus->FindItem(wxID_OPEN)->GetHelp(), wxString("Open a record file to replay or browse"));
  EXPECT_EQ(menus->FindItem(wxID_CLOSE)->GetItemLabel(), wxString("Close\tCTRL+W"));
  EXPECT_EQ(menus->FindItem(wxID_EXIT)->GetItemLabel(), wxString("&Quit\tCTRL+Q"));
  EXPECT_EQ(menus->GetMenuLabel(2), wxString("&Help"));
  EXPECT_NE(menus->FindItem(wxID_ABOUT), nullptr);

  wxToolBar *tools = frame->GetToolBar();
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->GetToolShortHelp(wxID_NEW), wxString("Start a new record"));
  EXPECT_EQ(tools->GetToolLongHelp(wxID_OPEN), wxString("Open a record file to replay or browse"));
  // Checks that the tool pictures really loaded; a tool with an invalid bitmap would still have
  // its help texts.
  EXPECT_TRUE(tools->FindById(wxID_NEW)->GetNormalBitmap().IsOk());
  EXPECT_TRUE(tools->FindById(wxID_OPEN)->GetNormalBitmap().IsOk());
  EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);

  wxDataViewListCtrl *list = TopicList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetColumnCount(), 4u);
  EXPECT_EQ(list->GetColumn(0)->GetTitle(), wxString("Name"));
  EXPECT_EQ(list->GetColumn(1)->GetTitle(), wxString("Type name"));
  EXPECT_EQ(list->GetColumn(2)->GetTitle(), wxString("Stored"));
  EXPECT_EQ(list->GetColumn(3)->GetTitle(), wxString("Partitions"));
}

TEST_F(FrameTest, AtItsMinimumSizeEveryControlShowsWholeAndTheTopicListFourRows) {
  // Controls that must be visible in both modes. The list is used again for the tooltips at the
  // end, so a control added here also needs a tooltip.
  const std::vector<int> common = {ID_LOG_LEVEL, ID_DOMAIN_ID, ID_RECORD_ALL, ID_ADD_TOPIC, ID_REMOVE_TOPIC,
                                   ID_RUN,       ID_STOP,      ID_SEE_DATA,   ID_LOG_CLEAR};
  const std::vector<int> replay = {ID_REPLAY_RATE, ID_REPLAY_LOOP, ID_REPLAY_PAUSE, ID_REPLAY_STEP, ID_REPLAY_PROGRESS,
                                   ID_REPLAY_POSITION};
  // In Record the Replay box is hidden; in Replay it shows, in the same minimum size.
  for (RnrStatusKind status : {ReadyToRecord, ReadyToReplay}) {
    SCOPED_TRACE(status);
    // The status is set before the size because it decides whether the replay controls take part
    // in the layout.
    frame->SetStatus(status);
    frame->SetSize(frame->GetMinSize());
    frame->Layout();
    rnr::test::Pump();
    const wxSize client = frame->GetClientSize();
    std::vector<int> shown = common;
    // Added only to the list of visible controls and not to common, so the tooltip loop does not
    // ask for one on the log text.
    shown.push_back(ID_LOG_TEXT);
    if (status == ReadyToReplay) shown.insert(shown.end(), replay.begin(), replay.end());
    for (int id : shown) {
      SCOPED_TRACE(id);
      wxWindow *control = Find<wxWindow>(id);
      EXPECT_TRUE(control->IsShown());
      // A control's own position is relative to its direct parent, which need not be the frame.
      // Going through screen coordinates gives a rectangle comparable with the frame's client
      // area.
      const wxRect rect(frame->ScreenToClient(control->GetScreenPosition()), control->GetSize());
      EXPECT_TRUE(wxRect(client).Contains(rect)) << rect.x << "," << rect.y << " " << rect.width << "x"
                                                 << rect.height << " in " << client.x << "x" << client.y;
      // A control narrower than its best size would cut off its label or value even when it lies
      // wholly inside the window.
      EXPECT_GE(control->GetSize().x, control->GetBestSize().x);
    }
    if (status == ReadyToRecord) {
      for (int id : replay) EXPECT_FALSE(Find<wxWindow>(id)->IsShown()) << id;
    }
    // Five rows' height: the header and four topics, each taken as the character height plus 8
    // pixels. With characters 16 pixels high this is 5 * 24 = 120.
    EXPECT_GE(TopicList()->GetSize().y, 5 * (frame->GetCharHeight() + 8));
  }
  // Every control but the labels has a tooltip.
  std::vector<int> tipped = common;
  tipped.insert(tipped.end(), replay.begin(), replay.end());
  for (int id : tipped) EXPECT_FALSE(Find<wxWindow>(id)->GetToolTipText().empty()) << id;
}

TEST_F(FrameTest, EachStatusSetsTheRunLabelAndTheEnabledControls) {
  struct Case {
    RnrStatusKind status;
    const char *label;
    bool run, stop, add, remove, domain, seeData;
  };
  // The flags follow the order run, stop, add, remove, domain, seeData. Adding and removing differ
  // in ReadyToReplay: topics can be taken out of the list but not added to it.
  const Case cases[] = {
      {ReadyToRecord, "Record", true, false, true, true, true, false},
      {Recording, "Record", false, true, false, false, false, false},
      {ReadyToReplay, "Replay", true, false, false, true, true, true},
      {Replaying, "Replay", false, true, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    frame->SetStatus(c.status);
    EXPECT_EQ(Find<wxButton>(ID_RUN)->GetLabel(), wxString(c.label));
    EXPECT_EQ(Find<wxWindow>(ID_RUN)->IsEnabled(), c.run);
    EXPECT_EQ(Find<wxWindow>(ID_STOP)->IsEnabled(), c.stop);
    EXPECT_EQ(Find<wxWindow>(ID_ADD_TOPIC)->IsEnabled(), c.add);
    EXPECT_EQ(Find<wxWindow>(ID_REMOVE_TOPIC)->IsEnabled(), c.remove);
    EXPECT_EQ(Find<wxWindow>(ID_DOMAIN_ID)->IsEnabled(), c.domain);
    EXPECT_EQ(Find<wxWindow>(ID_SEE_DATA)->IsEnabled(), c.seeData);
    // Usable in every status.
    EXPECT_TRUE(Find<wxWindow>(ID_LOG_LEVEL)->IsEnabled());
    // Record all is a choice of the next recording only.
    EXPECT_EQ(Find<wxWindow>(ID_RECORD_ALL)->IsEnabled(), c.status == ReadyToRecord);
    EXPECT_TRUE(Find<wxWindow>(ID_LOG_CLEAR)->IsEnabled());
    EXPECT_TRUE(TopicList()->IsEnabled());
    // The replay's settings are for the next replay, its controls for the running one.
    EXPECT_EQ(Find<wxWindow>(ID_REPLAY_RATE)->IsEnabled(), c.status == ReadyToReplay);
    EXPECT_EQ(Find<wxWindow>(ID_REPLAY_LOOP)->IsEnabled(), c.status == ReadyToReplay);
    for (int id : {ID_REPLAY_PAUSE, ID_REPLAY_STEP, ID_REPLAY_POSITION}) {
      EXPECT_EQ(Find<wxWindow>(id)->IsEnabled(), c.status == Replaying) << id;
    }
    // Visibility and enabling differ: while replaying, the rate stays in view but cannot be
    // changed.
    EXPECT_EQ(Find<wxWindow>(ID_REPLAY_RATE)->IsShown(), c.status == ReadyToReplay || c.status == Replaying);
  }
  // A value outside the enumeration changes nothing.
  frame->SetStatus(static_cast<RnrStatusKind>(7));
  // The loop ended with Replaying, so its label and its enabled Stop button are what an unknown
  // status must leave in place.
  EXPECT_EQ(Find<wxButton>(ID_RUN)->GetLabel(), wxString("Replay"));
  EXPECT_TRUE(Find<wxWindow>(ID_STOP)->IsEnabled());
}

TEST_F(FrameTest, TopicListShowsEveryPairInOrderDuplicatesIncluded) {
  // The pair a/A appears twice on purpose: the list neither merges nor sorts its rows, so a row
  // number stands for the same position in the topic list.
  frame->SetTopicList({{"a", "A"}, {"b", "B"}, {"a", "A"}});
  wxDataViewListCtrl *list = TopicList();
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(list->GetTextValue(0, 0), wxString("a"));
  EXPECT_EQ(list->GetTextValue(1, 1), wxString("B"));
  EXPECT_EQ(list->GetTextValue(2, 0), wxString("a"));
  EXPECT_EQ(list->GetTextValue(2, 1), wxString("A"));
  frame->SetTopicList({});
  EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(FrameTest, HidingTopicsHidesTheListAndItsButtonsAndShowingBringsThemBack) {
  frame->HideTopics(true);
  EXPECT_FALSE(TopicList()->IsShown());
  EXPECT_FALSE(Find<wxWindow>(ID_ADD_TOPIC)->IsShown());
  EXPECT_FALSE(Find<wxWindow>(ID_REMOVE_TOPIC)->IsShown());
  // The checkbox must stay when the topics are hidden, unlike the list and the two buttons.
  EXPECT_TRUE(Find<wxWindow>(ID_RECORD_ALL)->IsShown());
  frame->HideTopics(false);
  EXPECT_TRUE(TopicList()->IsShown());
  EXPECT_TRUE(Find<wxWindow>(ID_ADD_TOPIC)->IsShown());
  EXPECT_TRUE(Find<wxWindow>(ID_REMOVE_TOPIC)->IsShown());
}

TEST_F(FrameTest, TopicRowsShowWhatTheFileHoldsOfTheTopicsTheyRecord) {
  // Two types of "a", one of "b" with losses, and "c" that no row names (record all).
  const RecordingCounts counts{
      57, 2, {{"a", "A", 10, 0}, {"a", "A2", 5, 0}, {"b", "B", 40, 2}, {"c", "C", 2, 0}}};
  using Rows = std::vector<std::vector<wxString>>;
  struct Case {
    const char *name;
    ::TopicList topics;
    // Null means there is no recording to count, which leaves the Stored cells empty; with counts,
    // a topic that got nothing shows 0.
    const RecordingCounts *counts;
    Rows rows;
  };
  // With counts, the rows of the topic list come first, then recorded topics that no row names.
  // Row a without a type shows 10 + 5 = 15, while a/A2 shows only its own 5, so the same samples
  // may be counted in two rows. Topic c is named by no row and so comes last, after d.
  const Case cases[] = {
      {"before a recording", {{"a", ""}, {"b", "B"}}, nullptr, {{"a", "(any type)", ""}, {"b", "B", ""}}},
      {"a row without a type counts every type, one with a type only its own",
       {{"a", ""}, {"a", "A2"}, {"b", "B"}, {"d", "D"}},
       &counts,
       {{"a", "(any type)", "15"}, {"a", "A2", "5"}, {"b", "B", "40 (2 lost)"}, {"d", "D", "0"}, {"c", "C", "2"}}},
      {"record all: every recorded topic", {}, &counts,
       {{"a", "A", "10"}, {"a", "A2", "5"}, {"b", "B", "40 (2 lost)"}, {"c", "C", "2"}}},
  };
  wxDataViewListCtrl *list = TopicList();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    frame->SetTopicList(c.topics, c.counts);
    Rows shown;
    for (int row = 0; row < list->GetItemCount(); ++row) {
      shown.push_back({list->GetTextValue(row, 0), list->GetTextValue(row, 1), list->GetTextValue(row, 2)});
    }
    EXPECT_EQ(shown, c.rows);
  }

  // New counts for the same rows change the cells in place: the selection stays.
  list->SelectRow(2);
  RecordingCounts later = counts;
  later.topics[2].stored = 41;
  frame->SetTopicList({}, &later);
  EXPECT_EQ(list->GetTextValue(2, 2), wxString("41 (2 lost)"));
  EXPECT_EQ(list->GetSelectedRow(), 2);

  // Record all hides the list only while it has no counts to show.
  frame->HideTopics(true);
  EXPECT_TRUE(list->IsShown());
  EXPECT_FALSE(Find<wxWindow>(ID_ADD_TOPIC)->IsShown());
  frame->SetTopicList({});
  EXPECT_FALSE(list->IsShown());
  frame->SetTopicList({}, &counts);
  EXPECT_TRUE(list->IsShown());
  frame->HideTopics(false);
}

TEST_F(FrameTest, ClickingRemoveAsksToRemoveTheSelectedRowOnlyWhenOneIsSelected) {
  frame->SetStatus(ReadyToRecord);
  frame->SetTopicList({{"a", "A"}, {"b", "B"}});
  wxWindow *remove = Find<wxWindow>(ID_REMOVE_TOPIC);
  int clicks = 0;
  // Counts the clicks that really land on the button. Without it, an empty removals list could
  // also mean that the simulated click missed. Skip lets the event go on to the frame, which would
  // otherwise not see it.
  remove->Bind(wxEVT_BUTTON, [&clicks](wxCommandEvent &e) { ++clicks; e.Skip(); });
  wxUIActionSimulator sim;

  // No selection: a real click sends nothing.
  sim.MouseMove(remove->GetScreenRect().GetPosition() + wxPoint(4, 4));
  rnr::test::Pump();
  sim.MouseClick();
  rnr::test::Pump(20);
  EXPECT_TRUE(probe.removals.empty());
  EXPECT_EQ(clicks, 1);

  TopicList()->SelectRow(1);
  sim.MouseClick();
  rnr::test::Pump(20);
  ASSERT_EQ(probe.removals.size(), 1u);
  // The pair holds the topic name first and then the type name, as the probe stored them. Row 1 is
  // the second topic.
  EXPECT_EQ(std::get<0>(probe.removals[0]), wxString("b"));
  EXPECT_EQ(std::get<1>(probe.removals[0]), wxString("B"));
  // The frame leaves its list alone: the View refreshes it after the controller removed it.
  EXPECT_EQ(TopicList()->GetItemCount(), 2);
  // The frame handled the click itself; it did not hand the button event on.
  EXPECT_EQ(probe.Count(wxEVT_BUTTON, ID_REMOVE_TOPIC), 0);
}

TEST_F(FrameTest, CommandsTheFrameDoesNotHandleReachItsHandlerAndClearEmptiesTheLog) {
  for (int id : {ID_RUN, ID_STOP, ID_SEE_DATA, ID_ADD_TOPIC}) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(Find<wxWindow>(id));
    // Sends the event to the button itself, so it has to climb through the parent windows to the
    // frame and from there to the probe. A count of exactly 1 also rules out handing it on twice.
    Find<wxWindow>(id)->ProcessWindowEvent(click);
    EXPECT_EQ(probe.Count(wxEVT_BUTTON, id), 1) << id;
  }
  wxCommandEvent menu(wxEVT_MENU, wxID_OPEN);
  // The menu command is sent directly to the frame.
  frame->ProcessWindowEvent(menu);
  EXPECT_EQ(probe.Count(wxEVT_MENU, wxID_OPEN), 1);

  auto *log = Find<wxTextCtrl>(ID_LOG_TEXT);
  // Puts text in first, so that an empty log afterwards can only come from the Clear button.
  log->AppendText("a line\n");
  wxCommandEvent clear(wxEVT_BUTTON, ID_LOG_CLEAR);
  Find<wxWindow>(ID_LOG_CLEAR)->ProcessWindowEvent(clear);
  EXPECT_TRUE(log->GetValue().empty());
  // The frame deals with Clear on its own, so unlike the four buttons above its event must not
  // reach the probe.
  EXPECT_EQ(probe.Count(wxEVT_BUTTON, ID_LOG_CLEAR), 0);
}

TEST(TopicDialogLayout, HasTwoEmptyFieldsByIdAndTheStandardButtons) {
  wxFrame parent(nullptr, wxID_ANY, "parent");
  // Declared after its parent and therefore destroyed before it, as a child window on the stack
  // must be.
  TopicInputDialog dialog(&parent, wxID_ANY, "New topic");
  auto *name = dynamic_cast<wxTextCtrl *>(dialog.FindWindow(ID_TOPIC_NAME));
  auto *type = dynamic_cast<wxTextCtrl *>(dialog.FindWindow(ID_TYPE_NAME));
  ASSERT_NE(name, nullptr);
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(name->IsEmpty());
  EXPECT_TRUE(type->IsEmpty());
  EXPECT_NE(dialog.FindWindow(wxID_OK), nullptr);
  EXPECT_NE(dialog.FindWindow(wxID_CANCEL), nullptr);
  EXPECT_EQ(dialog.GetTitle(), wxString("New topic"));
  // Fitted to its contents: labels left of their fields.
  EXPECT_LT(dialog.FindWindowByLabel("Name", &dialog)->GetPosition().x, name->GetPosition().x);
}

TEST(DataViewLayout, ListsSamplesInAVirtualListOfFourColumnsUnderWindowId6012) {
  wxFrame parent(nullptr, wxID_ANY, "parent");
  DataViewDialogFb dialog(&parent);
  auto *list = dynamic_cast<wxListCtrl *>(dialog.FindWindow(ID_DATA_LIST));
  ASSERT_NE(list, nullptr);
  // A virtual list asks for the text of a row when it draws it and stores no items, which suits
  // recordings with very many samples.
  EXPECT_TRUE(list->HasFlag(wxLC_VIRTUAL));
  ASSERT_EQ(list->GetColumnCount(), 4);
  const char *titles[] = {"Id", "Time", "Topic", "Type name"};
  for (int i = 0; i < 4; ++i) {
    wxListItem column;
    // The mask tells GetColumn which fields to fill in; the title is read from the text field.
    column.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(list->GetColumn(i, column));
    EXPECT_EQ(column.GetText(), wxString(titles[i]));
  }
  // The browser is a resizable window that can be maximized.
  EXPECT_TRUE(dialog.HasFlag(wxRESIZE_BORDER));
  EXPECT_TRUE(dialog.HasFlag(wxMAXIMIZE_BOX));
}

}  // namespace
