// Layouts of the main window, the topic dialog and the record browser. These classes only create
// windows and sizers and keep them in protected members; behaviour lives in their subclasses and
// in View.
#ifndef RNR_GUI_GUI_H
#define RNR_GUI_GUI_H

#include <functional>

#include <wx/activityindicator.h>
#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

// One series of window ids for the main window, the topic dialog and the browser's sample list.
enum {
  ID_LOG_LEVEL = 6000,
  ID_DOMAIN_ID,
  ID_RECORD_ALL,
  ID_ADD_TOPIC,
  ID_REMOVE_TOPIC,
  ID_RUN,
  ID_STOP,
  ID_SEE_DATA,
  ID_LOG_CLEAR,
  ID_LOG_TEXT,
  ID_TOPIC_NAME,
  ID_TYPE_NAME,
  ID_DATA_LIST,
  ID_SURVEY_STATUS,
  ID_SURVEY_LIST,
  ID_IDL_FILES,
  ID_IDL_LIST,
  ID_IDL_ADD,
  ID_IDL_REMOVE,
  ID_RECENT_MENU,
  // One id per entry of File > Open recent, up to Settings::kMaxRecentFiles.
  ID_RECENT_FILE_FIRST,
  ID_RECENT_FILE_LAST = ID_RECENT_FILE_FIRST + 7,
  ID_BROWSER_FILTER,
  ID_BROWSER_TIME,
  ID_BROWSER_EXPORT,
  ID_BROWSER_COPY,
  ID_BROWSER_PLOT,
  ID_REPLAY_RATE,
  ID_REPLAY_LOOP,
  ID_REPLAY_SOURCE_TIME,
  ID_REPLAY_PROGRESS,
  ID_REPLAY_PROGRESS_TEXT,
  ID_REPLAY_POSITION,
  ID_REPLAY_PAUSE,
  ID_REPLAY_STEP,
  ID_BROWSER_SHOW_ALL,
};

// A list in report mode that asks for the text of each cell when it draws it, so that it holds
// nothing per row: millions of rows cost no more than a screenful.
class VirtualListCtrl : public wxListCtrl {
 public:
  VirtualListCtrl(wxWindow *parent, wxWindowID id)
      : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL) {}
  // The text of a cell; set by the window that owns the rows.
  std::function<wxString(long row, long column)> textOf;

 protected:
  wxString OnGetItemText(long row, long column) const override { return textOf ? textOf(row, column) : wxString(); }
};

class RnrGuiFrameBase : public wxFrame {
 public:
  RnrGuiFrameBase(wxWindow *parent = nullptr, wxWindowID id = wxID_ANY,
                  const wxString &title = wxT("QueltDDS RnR"), const wxPoint &pos = wxDefaultPosition,
                  const wxSize &size = wxSize(560, 760), long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
  ~RnrGuiFrameBase() override;

 protected:
  wxMenuBar *m_menubar;
  wxMenu *m_fileMenu;
  wxMenu *m_recentMenu;
  wxMenu *m_settingsMenu;
  wxMenu *m_helpMenu;
  wxToolBar *m_toolBar;
  wxToolBarToolBase *m_newRecordTool;
  wxToolBarToolBase *m_openFileTool;
  wxStatusBar *m_statusBar;
  wxStaticText *m_logLevelLabel;
  wxComboBox *m_logLevelCombo;
  wxStaticText *m_domainIdLabel;
  wxSpinCtrl *m_domainIdSpin;
  wxCheckBox *m_recordAllCheck;
  wxBitmapButton *m_addTopicButton;
  wxBitmapButton *m_removeTopicButton;
  wxDataViewListCtrl *m_topicList;
  wxDataViewColumn *m_nameColumn;
  wxDataViewColumn *m_typeNameColumn;
  wxDataViewColumn *m_storedColumn;
  // The replay's settings and its controls while it plays; shown in Replay only.
  wxStaticBoxSizer *m_replayBox;
  wxStaticText *m_rateLabel;
  wxChoice *m_rateChoice;
  wxCheckBox *m_loopCheck;
  wxMenuItem *m_sourceTimeItem;
  wxGauge *m_progressGauge;
  wxStaticText *m_progressText;
  wxSlider *m_positionSlider;
  wxButton *m_pauseButton;
  wxButton *m_stepButton;
  wxButton *m_runButton;
  wxButton *m_stopButton;
  wxButton *m_seeDataButton;
  wxButton *m_logClearButton;
  wxTextCtrl *m_logText;
};

class TopicInputDialog : public wxDialog {
 public:
  TopicInputDialog(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxT("New topic"),
                   const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                   long style = wxDEFAULT_DIALOG_STYLE);
  ~TopicInputDialog() override;

 protected:
  wxStaticText *m_nameLabel;
  wxTextCtrl *m_nameText;
  wxStaticText *m_typeNameLabel;
  wxTextCtrl *m_typeNameText;
  wxStaticText *m_typeHintText;
  wxStaticText *m_surveyStatusText;
  wxDataViewListCtrl *m_surveyList;
  wxStdDialogButtonSizer *m_buttonSizer;
  wxButton *m_buttonSizerOK;
  wxButton *m_buttonSizerCancel;
};

// The IDL files setting: a list of paths with Add and Remove.
class IdlFilesDialogBase : public wxDialog {
 public:
  IdlFilesDialogBase(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxT("IDL files"),
                     const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(520, 320),
                     long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~IdlFilesDialogBase() override;

 protected:
  wxStaticText *m_explanationText;
  wxListBox *m_fileList;
  wxButton *m_addButton;
  wxButton *m_removeButton;
  wxStdDialogButtonSizer *m_buttonSizer;
  wxButton *m_buttonSizerOK;
  wxButton *m_buttonSizerCancel;
};

// The sample list is a virtual list control: the browser gives the text of the rows on screen
// only, so that a file of millions of samples is listed without a row object per sample (a tree
// view keeps one per row).
class DataViewDialogFb : public wxDialog {
 public:
  DataViewDialogFb(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxEmptyString,
                   const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(900, 560),
                   long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX);
  ~DataViewDialogFb() override;

  void m_splitter1OnIdle(wxIdleEvent &);
  void m_splitter2OnIdle(wxIdleEvent &);

 protected:
  wxSplitterWindow *m_splitter1;
  wxPanel *m_listsPanel;
  wxSplitterWindow *m_splitter2;
  wxPanel *m_topicsPanel;
  wxCheckListBox *m_topicCheckList;
  wxPanel *m_dataListPanel;
  wxStaticText *m_totalCountText;
  VirtualListCtrl *m_dataList;
  wxStaticText *m_filterLabel;
  wxTextCtrl *m_filterText;
  wxStaticText *m_timeLabel;
  wxChoice *m_timeChoice;
  wxButton *m_exportButton;
  wxButton *m_plotButton;
  wxPanel *m_detailPanel;
  wxTextCtrl *m_timestampText;
  wxTextCtrl *m_dataText;
  wxActivityIndicator *m_decodingIndicator;
  wxButton *m_showAllButton;
  wxButton *m_copyButton;
};

#endif
