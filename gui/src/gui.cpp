/*
 * Builds the widget trees of the main window, the topic input dialog, the IDL files dialog and the
 * record browser. Each constructor creates its controls from the top down, places them in nested
 * sizers, then installs the root sizer and centres the window. The controls stay in members and
 * many carry ids, so that code outside the constructors can reach them and tell their events
 * apart. The only event handlers bound here are the browser's two idle handlers, which place its
 * splitter sashes once and then remove themselves. The topic and IDL dialogs share one helper for
 * their OK and Cancel row.
 */
#include "gui.h"

#include <wx/settings.h>

// Stacks five groups from top to bottom: the settings, the topics, the replay controls, the run
// buttons and the log. Only the topics and the log have a proportion of 1, so they share the extra
// height of a taller window equally while the other groups keep their own.
RnrGuiFrameBase::RnrGuiFrameBase(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                 const wxSize &size, long style)
    : wxFrame(parent, id, title, pos, size, style) {
  // Most groups sit directly on the frame with no panel between, so the frame's own background is
  // what shows around them.
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

  // Ownership passes down with each append: a menu owns its items, the bar its menus, and the
  // frame the bar once SetMenuBar is called. The members kept here are for access and must not be
  // deleted.
  m_menubar = new wxMenuBar(0);
  m_fileMenu = new wxMenu();
  // wxWidgets takes the part of the label after the tab as the accelerator. Changing that part
  // changes the key that works, not just the text shown.
  m_fileMenu->Append(new wxMenuItem(m_fileMenu, wxID_NEW, wxString(wxT("&New record")) + wxT('\t') + wxT("CTRL+N"),
                                    wxT("Start a new record"), wxITEM_NORMAL));
  m_fileMenu->Append(new wxMenuItem(m_fileMenu, wxID_OPEN, wxString(wxT("&Open a file")) + wxT('\t') + wxT("CTRL+O"),
                                    wxT("Open a record file to replay or browse"), wxITEM_NORMAL));
  m_recentMenu = new wxMenu();
  // AppendSubMenu takes no id, so it is set on the item it returns. Through it the entry itself
  // can be found later, apart from the entries of the submenu, which starts empty.
  m_fileMenu->AppendSubMenu(m_recentMenu, wxT("Open &recent"), wxT("Open a record file used recently"))
      ->SetId(ID_RECENT_MENU);
  m_fileMenu->AppendSeparator();
  m_fileMenu->Append(new wxMenuItem(m_fileMenu, wxID_CLOSE, wxString(wxT("Close")) + wxT('\t') + wxT("CTRL+W"),
                                    wxT("Close the window and end the program"), wxITEM_NORMAL));
  m_fileMenu->Append(new wxMenuItem(m_fileMenu, wxID_EXIT, wxString(wxT("&Quit")) + wxT('\t') + wxT("CTRL+Q"),
                                    wxT("End the program; a running recording is saved first"), wxITEM_NORMAL));
  m_menubar->Append(m_fileMenu, wxT("&File"));
  m_settingsMenu = new wxMenu();
  m_settingsMenu->Append(new wxMenuItem(m_settingsMenu, ID_IDL_FILES, wxT("&IDL files..."),
                                        wxT("IDL files whose types describe topics recorded without one"),
                                        wxITEM_NORMAL));
  m_sourceTimeItem = m_settingsMenu->AppendCheckItem(
      ID_REPLAY_SOURCE_TIME, wxT("Replay with recorded &source times"),
      wxT("Replayed samples carry the source timestamps their writers gave them when they were recorded (where the "
          "file keeps them); unticked, the time of the replay"));
  // The item starts ticked. The tick is kept in the item itself, so code that needs the setting
  // has to ask the item or follow its menu event.
  m_sourceTimeItem->Check(true);
  m_menubar->Append(m_settingsMenu, wxT("&Settings"));
  m_helpMenu = new wxMenu();
  m_helpMenu->Append(new wxMenuItem(m_helpMenu, wxID_ABOUT, wxT("&About"),
                                    wxT("The program's version and the versions of the libraries it uses"),
                                    wxITEM_NORMAL));
  m_menubar->Append(m_helpMenu, wxT("&Help"));
  SetMenuBar(m_menubar);

  m_toolBar = CreateToolBar(wxTB_HORIZONTAL, wxID_ANY);
  // The tool has the id of the menu's New record entry. wxWidgets sends tool clicks as menu
  // events, so one handler for wxID_NEW serves both; the same holds for wxID_OPEN below.
  m_newRecordTool = m_toolBar->AddTool(wxID_NEW, wxT("New record"),
                                       wxArtProvider::GetBitmap(wxART_NEW, wxART_TOOLBAR), wxNullBitmap,
                                       wxITEM_NORMAL, wxT("Start a new record"), wxT("Start a new record"), nullptr);
  m_openFileTool = m_toolBar->AddTool(wxID_OPEN, wxT("Open"), wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_TOOLBAR),
                                      wxNullBitmap, wxITEM_NORMAL, wxT("Open a record file to replay or browse"),
                                      wxT("Open a record file to replay or browse"), nullptr);
  // Has to follow the last AddTool: tools added after it do not appear until Realize is called
  // again.
  m_toolBar->Realize();

  // The frame shows the help text of the menu entry under the mouse in the first field, so the
  // long strings given to the items above appear here.
  m_statusBar = CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY);

  wxBoxSizer *mainSizer = new wxBoxSizer(wxVERTICAL);

  // Two columns and as many rows as get filled. Cells fill from left to right, so each label must
  // be added just before its control; an extra item would shift all that follow. The second column
  // takes the spare width.
  wxFlexGridSizer *settingsGrid = new wxFlexGridSizer(0, 2, 0, 0);
  settingsGrid->AddGrowableCol(1);
  settingsGrid->SetFlexibleDirection(wxBOTH);
  settingsGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

  m_logLevelLabel = new wxStaticText(this, wxID_ANY, wxT("log level"), wxDefaultPosition, wxDefaultSize, 0);
  // A negative width means no wrapping: the label stays on one line.
  m_logLevelLabel->Wrap(-1);
  settingsGrid->Add(m_logLevelLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  m_logLevelCombo = new wxComboBox(this, ID_LOG_LEVEL, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                   wxCB_READONLY);
  m_logLevelCombo->Append(wxT("Fatal Error"));
  m_logLevelCombo->Append(wxT("Error"));
  m_logLevelCombo->Append(wxT("Warning"));
  m_logLevelCombo->Append(wxT("Info"));
  m_logLevelCombo->Append(wxT("Debug"));
  m_logLevelCombo->Append(wxT("Verbose"));
  // Counted from 0 in the order appended: Fatal Error is 0, Error 1, Warning 2 and Info 3, so the
  // choice starts at Info. Inserting a level above it moves the default. Setting the selection
  // from code sends no event.
  m_logLevelCombo->SetSelection(3);
  settingsGrid->Add(m_logLevelCombo, 0, wxALL | wxEXPAND, 5);

  m_domainIdLabel = new wxStaticText(this, wxID_ANY, wxT("domain id"), wxDefaultPosition, wxDefaultSize, 0);
  m_domainIdLabel->Wrap(-1);
  settingsGrid->Add(m_domainIdLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  // The control keeps the value between 0 and 233, both included, and starts at 0. The tooltip set
  // further down states the same range in words, so the two have to change together.
  m_domainIdSpin = new wxSpinCtrl(this, ID_DOMAIN_ID, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxSP_ARROW_KEYS, 0, 233, 0);
  m_domainIdSpin->SetIncrement(1);
  settingsGrid->Add(m_domainIdSpin, 0, wxALL | wxEXPAND, 5);

  mainSizer->Add(settingsGrid, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

  // The controls of a group are children of its static box, not of the frame. The box must
  // therefore exist before them, and destroying it destroys them too.
  wxStaticBoxSizer *topicsBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxT("Topics")), wxVERTICAL);
  wxBoxSizer *headerRow = new wxBoxSizer(wxHORIZONTAL);
  m_recordAllCheck = new wxCheckBox(topicsBox->GetStaticBox(), ID_RECORD_ALL, wxT("Record All"), wxDefaultPosition,
                                    wxDefaultSize, 0);
  headerRow->Add(m_recordAllCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // An empty item with proportion 1 takes the spare width and so pushes the add and remove buttons
  // to the right edge. The same device is used in the other rows that end in buttons.
  headerRow->Add(0, 0, 1, wxEXPAND, 5);

  wxBoxSizer *buttonPair = new wxBoxSizer(wxHORIZONTAL);
  m_addTopicButton = new wxBitmapButton(topicsBox->GetStaticBox(), ID_ADD_TOPIC, wxNullBitmap, wxDefaultPosition,
                                        wxDefaultSize, wxBU_AUTODRAW);
  m_addTopicButton->SetBitmap(wxArtProvider::GetBitmap(wxART_PLUS, wxART_BUTTON));
  buttonPair->Add(m_addTopicButton, 0, wxALIGN_CENTER_VERTICAL, 5);
  m_removeTopicButton = new wxBitmapButton(topicsBox->GetStaticBox(), ID_REMOVE_TOPIC, wxNullBitmap,
                                           wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
  m_removeTopicButton->SetBitmap(wxArtProvider::GetBitmap(wxART_MINUS, wxART_BUTTON));
  buttonPair->Add(m_removeTopicButton, 0, wxALIGN_CENTER_VERTICAL, 5);
  headerRow->Add(buttonPair, 0, wxEXPAND | wxRIGHT, 5);
  topicsBox->Add(headerRow, 0, wxEXPAND, 5);

  // The cells are inert, so the user can select rows but not edit them. Columns are numbered in
  // the order appended, and a row added to the list needs one value for each of the four, in this
  // order.
  m_topicList = new wxDataViewListCtrl(topicsBox->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
  m_nameColumn = m_topicList->AppendTextColumn(wxT("Name"), wxDATAVIEW_CELL_INERT, -1, wxALIGN_LEFT,
                                               wxDATAVIEW_COL_RESIZABLE);
  m_typeNameColumn = m_topicList->AppendTextColumn(wxT("Type name"), wxDATAVIEW_CELL_INERT, -1, wxALIGN_LEFT,
                                                   wxDATAVIEW_COL_RESIZABLE);
  m_storedColumn = m_topicList->AppendTextColumn(wxT("Stored"), wxDATAVIEW_CELL_INERT, -1, wxALIGN_RIGHT,
                                                 wxDATAVIEW_COL_RESIZABLE);
  m_topicList->AppendTextColumn(wxT("Partitions"), wxDATAVIEW_CELL_INERT, -1, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  // Room for four rows at least, with the header.
  m_topicList->SetMinSize(wxSize(-1, 5 * (GetCharHeight() + 8)));
  // Proportion 1 gives the list all the height the box has beyond the header row. The minimum set
  // above bounds it from below: with a character height of 16 pixels it is 5 * (16 + 8) = 120.
  topicsBox->Add(m_topicList, 1, wxALL | wxEXPAND, 5);
  mainSizer->Add(topicsBox, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

  // Unlike the other boxes this one is kept in a member, so the whole replay group can be reached
  // after construction.
  m_replayBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxT("Replay")), wxVERTICAL);
  wxWindow *replayParent = m_replayBox->GetStaticBox();
  wxBoxSizer *settingsRow = new wxBoxSizer(wxHORIZONTAL);
  m_rateLabel = new wxStaticText(replayParent, wxID_ANY, wxT("rate"));
  settingsRow->Add(m_rateLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Made without entries, so it has no selection until rates are appended and one is set.
  m_rateChoice = new wxChoice(replayParent, ID_REPLAY_RATE);
  settingsRow->Add(m_rateChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_loopCheck = new wxCheckBox(replayParent, ID_REPLAY_LOOP, wxT("Loop"));
  settingsRow->Add(m_loopCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  settingsRow->Add(0, 0, 1, wxEXPAND, 5);
  m_pauseButton = new wxButton(replayParent, ID_REPLAY_PAUSE, wxT("Pause"));
  settingsRow->Add(m_pauseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_stepButton = new wxButton(replayParent, ID_REPLAY_STEP, wxT("Step"));
  settingsRow->Add(m_stepButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_replayBox->Add(settingsRow, 0, wxEXPAND, 5);
  // The gauge and the position slider below both run to 1000, so one number fits both: halfway is
  // 500 on each. Spread evenly over an hour of recording, one step stands for 3.6 seconds. A
  // change of scale has to be made in both.
  m_progressGauge = new wxGauge(replayParent, ID_REPLAY_PROGRESS, 1000, wxDefaultPosition, wxDefaultSize,
                                wxGA_HORIZONTAL | wxGA_SMOOTH);
  m_replayBox->Add(m_progressGauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
  // The text starts as one blank, so that the label is measured from a line of text. It does not
  // resize itself when its text changes, and a text too long for it ends in an ellipsis, so
  // frequent updates do not disturb the layout.
  m_progressText = new wxStaticText(replayParent, ID_REPLAY_PROGRESS_TEXT, wxT(" "), wxDefaultPosition,
                                    wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  m_replayBox->Add(m_progressText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
  m_positionSlider = new wxSlider(replayParent, ID_REPLAY_POSITION, 0, 0, 1000, wxDefaultPosition, wxDefaultSize,
                                  wxSL_HORIZONTAL);
  m_replayBox->Add(m_positionSlider, 0, wxEXPAND | wxALL, 5);
  mainSizer->Add(m_replayBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

  wxBoxSizer *buttonRow = new wxBoxSizer(wxHORIZONTAL);
  buttonRow->Add(0, 0, 1, wxEXPAND, 5);
  m_runButton = new wxButton(this, ID_RUN, wxT("Run"), wxDefaultPosition, wxDefaultSize, 0);
  buttonRow->Add(m_runButton, 0, wxALL, 5);
  m_stopButton = new wxButton(this, ID_STOP, wxT("Stop"), wxDefaultPosition, wxDefaultSize, 0);
  buttonRow->Add(m_stopButton, 0, wxALL, 5);
  m_seeDataButton = new wxButton(this, ID_SEE_DATA, wxT("See data"), wxDefaultPosition, wxDefaultSize, 0);
  buttonRow->Add(m_seeDataButton, 0, wxALL, 5);
  mainSizer->Add(buttonRow, 0, wxEXPAND, 5);

  wxStaticBoxSizer *logBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxT("Log")), wxVERTICAL);
  // Gives the whole group a minimum of 400 by 110 pixels. This counts towards the smallest size of
  // the window, which is computed from the sizers at the end.
  logBox->SetMinSize(wxSize(400, 110));
  wxBoxSizer *clearRow = new wxBoxSizer(wxHORIZONTAL);
  clearRow->Add(0, 0, 1, wxEXPAND, 5);
  m_logClearButton = new wxButton(logBox->GetStaticBox(), ID_LOG_CLEAR, wxT("Clear"), wxDefaultPosition,
                                  wxDefaultSize, 0);
  clearRow->Add(m_logClearButton, 0, wxLEFT | wxRIGHT, 5);
  logBox->Add(clearRow, 0, wxEXPAND, 5);
  // Read-only holds for the user alone: the program can still append lines and clear the text.
  m_logText = new wxTextCtrl(logBox->GetStaticBox(), ID_LOG_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY);
  logBox->Add(m_logText, 1, wxALL | wxEXPAND, 5);
  mainSizer->Add(logBox, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

  m_logLevelCombo->SetToolTip(wxT("Which of the recorder's and the replayer's lines reach the log below"));
  m_domainIdSpin->SetToolTip(wxT("The DDS domain to record from or to replay onto (0 to 233)"));
  m_recordAllCheck->SetToolTip(wxT("Record every topic on the domain instead of the topics listed"));
  m_addTopicButton->SetToolTip(wxT("Add a topic to record"));
  m_removeTopicButton->SetToolTip(wxT("Remove the selected topic from the list; in a replay, leave it out"));
  m_topicList->SetToolTip(wxT("The topics to record, or the topics of the open file; while recording, what the "
                              "file holds of each"));
  m_runButton->SetToolTip(wxT("Record (asks for the file to record into), or replay the open file"));
  m_stopButton->SetToolTip(wxT("Stop the recording and save its file, or stop the replay"));
  m_seeDataButton->SetToolTip(wxT("Browse the samples of the open or the last recorded file"));
  m_logClearButton->SetToolTip(wxT("Empty the log view"));
  m_rateChoice->SetToolTip(wxT("How fast the replay goes against the recorded time; as fast as possible keeps the "
                               "order of the samples only"));
  m_loopCheck->SetToolTip(wxT("Play the file again and again until Stop"));
  m_pauseButton->SetToolTip(wxT("Hold the replay where it is, or go on from there"));
  m_stepButton->SetToolTip(wxT("Write the next sample now and stay paused"));
  m_progressGauge->SetToolTip(wxT("How far the replay has got through the recorded time"));
  m_positionSlider->SetToolTip(wxT("Drag to go on from another point of the recorded time"));

  // The frame takes over the root sizer and with it every nested one. Sizers skip hidden windows
  // when they measure, and nothing is hidden yet, so the minimum computed next has room for the
  // replay group as well.
  SetSizer(mainSizer);
  // The smallest size at which every control shows whole: what the sizers need.
  mainSizer->SetSizeHints(this);
  // The call above also shrank the window to its minimum, so the size asked for has to be set
  // again after it. A width or height of -1 leaves the fitted one. Centring comes last because it
  // needs the final size.
  SetSize(size);
  Layout();
  Centre(wxBOTH);
}

// Nothing to delete by hand: wxWidgets destroys the child windows with their parent, and the sizer
// and the menu bar with the frame. The pointers in the members are not owners.
RnrGuiFrameBase::~RnrGuiFrameBase() = default;

namespace {

// OK and Cancel in the platform's order at the foot of `sizer`; OK is the default button, so
// Enter accepts the dialog.
wxStdDialogButtonSizer *AddOkCancel(wxDialog *dialog, wxSizer *sizer, wxButton **ok, wxButton **cancel) {
  // Both out pointers are written without a check, so neither may be null. The buttons are
  // children of the dialog, and the row belongs to the given sizer once added; the returned
  // pointer is only for reaching it.
  auto *buttons = new wxStdDialogButtonSizer();
  *ok = new wxButton(dialog, wxID_OK);
  // The row tells the buttons apart by their standard ids, which also supply their labels.
  buttons->AddButton(*ok);
  *cancel = new wxButton(dialog, wxID_CANCEL);
  buttons->AddButton(*cancel);
  // This is what puts the buttons into the row, in the platform's order. It must come after the
  // last AddButton, or they would not be laid out.
  buttons->Realize();
  (*ok)->SetDefault();
  sizer->Add(buttons, 0, wxEXPAND | wxALL, 5);
  return buttons;
}

}  // namespace

// Puts the two name fields above the list of what is on the domain, with OK and Cancel at the
// foot. The list's box is the only part with a proportion, so a taller dialog gives its extra
// height to the list.
TopicInputDialog::TopicInputDialog(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                   const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
  // The first size is the smallest the user can make the dialog; the default second one sets no
  // upper limit.
  SetSizeHints(wxSize(780, 400), wxDefaultSize);
  wxBoxSizer *mainSizer = new wxBoxSizer(wxVERTICAL);

  wxFlexGridSizer *fieldGrid = new wxFlexGridSizer(0, 2, 0, 0);
  fieldGrid->AddGrowableCol(1);
  fieldGrid->SetFlexibleDirection(wxBOTH);
  fieldGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

  m_nameLabel = new wxStaticText(this, wxID_ANY, wxT("Name"), wxDefaultPosition, wxDefaultSize, 0);
  m_nameLabel->Wrap(-1);
  fieldGrid->Add(m_nameLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_nameText = new wxTextCtrl(this, ID_TOPIC_NAME, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
  fieldGrid->Add(m_nameText, 0, wxALL | wxEXPAND, 5);
  m_typeNameLabel = new wxStaticText(this, wxID_ANY, wxT("Type name"), wxDefaultPosition, wxDefaultSize, 0);
  m_typeNameLabel->Wrap(-1);
  fieldGrid->Add(m_typeNameLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_typeNameText = new wxTextCtrl(this, ID_TYPE_NAME, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
  fieldGrid->Add(m_typeNameText, 0, wxALL | wxEXPAND, 5);
  // An empty cell fills the first column, so that the hint lands in the second one, right under
  // the type name field it explains.
  fieldGrid->Add(0, 0);
  m_typeHintText = new wxStaticText(this, wxID_ANY, wxT("Leave the type name empty to record whatever type the "
                                                        "topic's writers announce."),
                                    wxDefaultPosition, wxDefaultSize, 0);
  fieldGrid->Add(m_typeHintText, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
  mainSizer->Add(fieldGrid, 0, wxEXPAND, 5);

  wxStaticBoxSizer *surveyBox =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxT("On the domain")), wxVERTICAL);
  m_surveyStatusText = new wxStaticText(surveyBox->GetStaticBox(), ID_SURVEY_STATUS, wxEmptyString, wxDefaultPosition,
                                        wxDefaultSize, 0);
  surveyBox->Add(m_surveyStatusText, 0, wxALL | wxEXPAND, 5);
  // One row at most can be selected. The minimum height is 180 pixels, while -1 leaves the width
  // to the sizer.
  m_surveyList = new wxDataViewListCtrl(surveyBox->GetStaticBox(), ID_SURVEY_LIST, wxDefaultPosition, wxSize(-1, 180),
                                        wxDV_SINGLE | wxDV_ROW_LINES);
  // One entry per column, in display order, which is also the order of the values in a row. The
  // widths add up to 870 pixels, more than the dialog's smallest width of 780, so a narrow dialog
  // may need sideways scrolling. A new column needs a matching value in each row that is added.
  const struct {
    const wxChar *title;
    int width;
  } columns[] = {{wxT("Topic"), 150},   {wxT("Type"), 150},   {wxT("Writers"), 70},
                 {wxT("Readers"), 70}, {wxT("Vendor"), 170}, {wxT("Type information"), 130},
                 {wxT("Partitions"), 130}};
  for (const auto &column : columns) {
    m_surveyList->AppendTextColumn(column.title, wxDATAVIEW_CELL_INERT, column.width, wxALIGN_LEFT,
                                   wxDATAVIEW_COL_RESIZABLE);
  }
  surveyBox->Add(m_surveyList, 1, wxALL | wxEXPAND, 5);
  mainSizer->Add(surveyBox, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

  // Enter in a name field accepts the dialog.
  m_buttonSizer = AddOkCancel(this, mainSizer, &m_buttonSizerOK, &m_buttonSizerCancel);

  SetSizer(mainSizer);
  Layout();
  // Replaces the size passed to the constructor by what the sizers need, and so has to come before
  // the centring. The IDL files dialog and the browser do not call it and open at the size they
  // are given.
  mainSizer->Fit(this);
  Centre(wxBOTH);
}

TopicInputDialog::~TopicInputDialog() = default;

// Puts the explanation on top, the file list with its buttons to the right below it, and OK and
// Cancel at the foot. The list takes the spare space in both directions.
IdlFilesDialogBase::IdlFilesDialogBase(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                       const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
  SetSizeHints(wxSize(420, 260), wxDefaultSize);
  wxBoxSizer *mainSizer = new wxBoxSizer(wxVERTICAL);
  m_explanationText = new wxStaticText(
      this, wxID_ANY,
      wxT("Topics recorded without a type description (their writers offer no type information) take the type "
          "of the same name from these files when recording, replaying and browsing."),
      wxDefaultPosition, wxDefaultSize, 0);
  // Breaks the text into lines of at most 480 pixels once, before the layout, so that the sizer
  // counts their full height. A wider dialog does not join them again, and a new label would need
  // another call.
  m_explanationText->Wrap(480);
  mainSizer->Add(m_explanationText, 0, wxALL | wxEXPAND, 5);

  wxBoxSizer *listRow = new wxBoxSizer(wxHORIZONTAL);
  // At most one file can be selected at a time. The horizontal scrollbar, where the platform
  // offers it, makes long paths readable.
  m_fileList = new wxListBox(this, ID_IDL_LIST, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                             wxLB_SINGLE | wxLB_HSCROLL | wxLB_NEEDED_SB);
  listRow->Add(m_fileList, 1, wxALL | wxEXPAND, 5);
  wxBoxSizer *buttonColumn = new wxBoxSizer(wxVERTICAL);
  m_addButton = new wxButton(this, ID_IDL_ADD, wxT("&Add..."), wxDefaultPosition, wxDefaultSize, 0);
  // Expanding across the column makes both buttons as wide as the wider of the two.
  buttonColumn->Add(m_addButton, 0, wxALL | wxEXPAND, 5);
  m_removeButton = new wxButton(this, ID_IDL_REMOVE, wxT("&Remove"), wxDefaultPosition, wxDefaultSize, 0);
  buttonColumn->Add(m_removeButton, 0, wxALL | wxEXPAND, 5);
  listRow->Add(buttonColumn, 0, wxEXPAND, 5);
  mainSizer->Add(listRow, 1, wxEXPAND, 5);

  m_buttonSizer = AddOkCancel(this, mainSizer, &m_buttonSizerOK, &m_buttonSizerCancel);

  SetSizer(mainSizer);
  Layout();
  Centre(wxBOTH);
}

IdlFilesDialogBase::~IdlFilesDialogBase() = default;

// Nests two splitters under a row of tools. The outer one has the lists on the left and the
// selected sample on the right; the inner one, within the left pane, has the topics above the
// samples. Each pane is a panel with a sizer of its own.
DataViewDialogFb::DataViewDialogFb(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                   const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style, wxDialogNameStr) {
  SetSizeHints(wxSize(640, 400), wxDefaultSize);
  wxBoxSizer *rootSizer = new wxBoxSizer(wxVERTICAL);

  wxBoxSizer *toolRow = new wxBoxSizer(wxHORIZONTAL);
  // Created just before the text field on purpose: where the platform supports it, the mnemonic of
  // a label moves the focus to the next control in creation order. The time label and its choice
  // follow the same rule.
  m_filterLabel = new wxStaticText(this, wxID_ANY, wxT("&Filter"));
  toolRow->Add(m_filterLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Without the process-enter style, Enter would go to the dialog's own key handling instead of
  // arriving as an event of this field.
  m_filterText = new wxTextCtrl(this, ID_BROWSER_FILTER, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER);
  m_filterText->SetHint(wxT("text, or a field condition such as position.x > 3; Enter applies"));
  m_filterText->SetToolTip(wxT("Shows only the samples whose decoded text holds this text (any case), or whose "
                               "field meets the condition: field ==, !=, <, <=, >, >= a number or a text, fields "
                               "of nested members joined with dots (position.x), elements as payload[0]. Enter "
                               "applies it; empty shows every sample of the checked topics."));
  toolRow->Add(m_filterText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_timeLabel = new wxStaticText(this, wxID_ANY, wxT("&Time"));
  toolRow->Add(m_timeLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The order has to match DataViewDialog::TimeMode: UTC is kUtc = 0, local time kLocal = 1 and
  // the time since the first sample kSinceFirst = 2. Selecting index 0 below agrees with the
  // browser's initial mode. The number of entries is passed separately as 3, so a new entry needs
  // that changed too.
  const wxString timeChoices[] = {wxT("UTC"), wxT("Local time"), wxT("Since the first sample")};
  m_timeChoice = new wxChoice(this, ID_BROWSER_TIME, wxDefaultPosition, wxDefaultSize, 3, timeChoices);
  m_timeChoice->SetSelection(0);
  m_timeChoice->SetToolTip(wxT("How the Time column shows when each sample was received"));
  toolRow->Add(m_timeChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_exportButton = new wxButton(this, ID_BROWSER_EXPORT, wxT("&Export..."));
  m_exportButton->SetToolTip(wxT("Write the samples listed, decoded, to a CSV or a JSON lines file"));
  toolRow->Add(m_exportButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_plotButton = new wxButton(this, ID_BROWSER_PLOT, wxT("&Plot..."));
  m_plotButton->SetToolTip(wxT("Plot a numeric field of the samples listed over their time"));
  toolRow->Add(m_plotButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  rootSizer->Add(toolRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

  m_splitter1 = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
  // The sash is placed again at the first idle event, since the splitter has not yet got its final
  // size while the dialog is being built.
  m_splitter1->Bind(wxEVT_IDLE, &DataViewDialogFb::m_splitter1OnIdle, this);
  // With the default minimum of 0 a pane could be dragged shut, which removes it from the
  // splitter. 50 pixels keep both panes in place.
  m_splitter1->SetMinimumPaneSize(50);

  // A splitter's panes must be its own children, so both panels are created with it as the parent
  // and handed over by the split call once they are filled.
  m_listsPanel = new wxPanel(m_splitter1, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  m_listsPanel->SetMinSize(wxSize(50, 50));
  wxBoxSizer *listsSizer = new wxBoxSizer(wxVERTICAL);

  m_splitter2 = new wxSplitterWindow(m_listsPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxSP_3D | wxSP_LIVE_UPDATE);
  m_splitter2->Bind(wxEVT_IDLE, &DataViewDialogFb::m_splitter2OnIdle, this);
  m_splitter2->SetMinimumPaneSize(50);

  m_topicsPanel = new wxPanel(m_splitter2, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  wxStaticBoxSizer *topicsSizer =
      new wxStaticBoxSizer(new wxStaticBox(m_topicsPanel, wxID_ANY, wxT("Topics")), wxVERTICAL);
  m_topicCheckList = new wxCheckListBox(topicsSizer->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize, 0,
                                        nullptr, 0);
  m_topicCheckList->SetToolTip(wxT("Check topics to list only their samples; none checked lists all"));
  topicsSizer->Add(m_topicCheckList, 1, wxEXPAND | wxALL, 5);
  m_topicsPanel->SetSizer(topicsSizer);
  m_topicsPanel->Layout();
  topicsSizer->Fit(m_topicsPanel);

  m_dataListPanel = new wxPanel(m_splitter2, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  wxStaticBoxSizer *dataListSizer =
      new wxStaticBoxSizer(new wxStaticBox(m_dataListPanel, wxID_ANY, wxT("Data list")), wxVERTICAL);
  // As wide as the list and of a fixed size: the progress of a listing, told several times a
  // second, changes its text without laying the window out again.
  m_totalCountText = new wxStaticText(dataListSizer->GetStaticBox(), wxID_ANY, wxT("MyLabel"), wxDefaultPosition,
                                      wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  dataListSizer->Add(m_totalCountText, 0, wxEXPAND | wxALL, 5);
  m_dataList = new VirtualListCtrl(dataListSizer->GetStaticBox(), ID_DATA_LIST);
  // Columns are numbered in the order of these calls: Id is 0, Time 1, Topic 2 and Type name 3.
  // Code that works by column number depends on it.
  m_dataList->AppendColumn(wxT("Id"), wxLIST_FORMAT_RIGHT, 70);
  m_dataList->AppendColumn(wxT("Time"), wxLIST_FORMAT_LEFT, 250);
  m_dataList->AppendColumn(wxT("Topic"), wxLIST_FORMAT_LEFT, 120);
  m_dataList->AppendColumn(wxT("Type name"), wxLIST_FORMAT_LEFT, 140);
  dataListSizer->Add(m_dataList, 1, wxEXPAND | wxALL, 5);
  m_dataListPanel->SetSizer(dataListSizer);
  m_dataListPanel->Layout();
  dataListSizer->Fit(m_dataListPanel);

  // Splitting horizontally puts one pane above the other. A position of 0 means the middle, which
  // holds only until the idle handler gives the topics their third.
  m_splitter2->SplitHorizontally(m_topicsPanel, m_dataListPanel, 0);
  listsSizer->Add(m_splitter2, 1, wxEXPAND | wxALL, 5);
  m_listsPanel->SetSizer(listsSizer);
  m_listsPanel->Layout();
  listsSizer->Fit(m_listsPanel);

  m_detailPanel = new wxPanel(m_splitter1, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  m_detailPanel->SetMinSize(wxSize(50, 50));
  wxBoxSizer *detailSizer = new wxBoxSizer(wxVERTICAL);

  wxStaticBoxSizer *timestampSizer =
      new wxStaticBoxSizer(new wxStaticBox(m_detailPanel, wxID_ANY, wxT("Timestamp")), wxVERTICAL);
  m_timestampText = new wxTextCtrl(timestampSizer->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxDefaultSize, wxTE_READONLY | wxTE_MULTILINE | wxTE_NO_VSCROLL);
  // Four lines of text plus 12 pixels for the borders: with a character height of 16 that is 76.
  // The box has no scrollbar and is added with proportion 0, so this minimum decides its height.
  m_timestampText->SetMinSize(wxSize(-1, 4 * GetCharHeight() + 12));
  timestampSizer->Add(m_timestampText, 0, wxEXPAND | wxALL, 5);
  detailSizer->Add(timestampSizer, 0, wxEXPAND | wxALL, 5);

  wxStaticBoxSizer *dataSizer = new wxStaticBoxSizer(new wxStaticBox(m_detailPanel, wxID_ANY, wxT("Data")), wxVERTICAL);
  m_dataText = new wxTextCtrl(dataSizer->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY);
  dataSizer->Add(m_dataText, 1, wxEXPAND | wxALL, 5);
  wxBoxSizer *dataButtonsSizer = new wxBoxSizer(wxHORIZONTAL);
  // Created stopped and hidden. Showing it is not enough for it to move: it has to be started as
  // well.
  m_decodingIndicator = new wxActivityIndicator(dataSizer->GetStaticBox(), wxID_ANY);
  m_decodingIndicator->SetToolTip(wxT("The selected sample is being decoded"));
  m_decodingIndicator->Hide();
  dataButtonsSizer->Add(m_decodingIndicator, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  dataButtonsSizer->AddStretchSpacer(1);
  m_showAllButton = new wxButton(dataSizer->GetStaticBox(), ID_BROWSER_SHOW_ALL, wxT("Show &all"));
  m_showAllButton->SetToolTip(wxT("Show every element of the long sequences and arrays of the selected sample"));
  // A hidden window takes no room in a sizer. After this button or the indicator is shown, the row
  // has to be laid out again to make a place for it; the stretch spacer keeps the buttons at the
  // right edge either way.
  m_showAllButton->Hide();
  dataButtonsSizer->Add(m_showAllButton, 0, wxRIGHT, 5);
  m_copyButton = new wxButton(dataSizer->GetStaticBox(), ID_BROWSER_COPY, wxT("&Copy"));
  m_copyButton->SetToolTip(wxT("Copy the selected sample's time and decoded text to the clipboard"));
  dataButtonsSizer->Add(m_copyButton, 0);
  dataSizer->Add(dataButtonsSizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  detailSizer->Add(dataSizer, 1, wxEXPAND | wxALL, 5);

  m_detailPanel->SetSizer(detailSizer);
  m_detailPanel->Layout();
  detailSizer->Fit(m_detailPanel);

  // Splitting vertically puts the panes side by side, with 480 pixels for the lists. The idle
  // handler sets the same number again, so both places have to agree.
  m_splitter1->SplitVertically(m_listsPanel, m_detailPanel, 480);
  rootSizer->Add(m_splitter1, 1, wxEXPAND, 5);

  SetSizer(rootSizer);
  Layout();
  Centre(wxBOTH);
}

DataViewDialogFb::~DataViewDialogFb() = default;

// Runs at the first idle event, after the pending size events of opening the window, when a
// position can hold. The position given at the split may have been changed while the splitter was
// still small.
void DataViewDialogFb::m_splitter1OnIdle(wxIdleEvent &) {
  m_splitter1->SetSashPosition(480);
  // Makes this a one-time step: left bound, the handler would run at every idle event and undo
  // each drag of the sash. Unbind needs the same event, method and object as the Bind in the
  // constructor, or it removes nothing.
  m_splitter1->Unbind(wxEVT_IDLE, &DataViewDialogFb::m_splitter1OnIdle, this);
}

void DataViewDialogFb::m_splitter2OnIdle(wxIdleEvent &) {
  // The topics above take a third, the samples the rest.
  m_splitter2->SetSashPosition(m_splitter2->GetSize().y / 3);
  // Removed after one run, so that the user's own split is kept. The third is therefore of the
  // height at opening, 200 of 600 pixels for instance, and is not computed again by this handler
  // when the window is resized.
  m_splitter2->Unbind(wxEVT_IDLE, &DataViewDialogFb::m_splitter2OnIdle, this);
}
