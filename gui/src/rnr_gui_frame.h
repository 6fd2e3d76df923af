// The main window: what it shows in each status, its topic list, and the custom events that
// travel between the frame, the View and the controller.
#ifndef RNR_GUI_RNR_GUI_FRAME_H
#define RNR_GUI_RNR_GUI_FRAME_H

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "gui.h"

// The caption of every message box of the program.
inline constexpr wxChar kMessageCaption[] = wxT("QueltDDS RnR");
// The program's name in window titles.
inline constexpr wxChar kProgramName[] = wxT("QueltDDS RnR");
// What the topic list shows for a topic added without a type name.
inline constexpr wxChar kAnyTypeLabel[] = wxT("(any type)");

enum RnrStatusKind { ReadyToRecord = 0, Recording = 1, ReadyToReplay = 2, Replaying = 3 };
enum RnrMethodKind { None = 0, Record = 1, Replay = 2 };

using TopicList = std::vector<std::tuple<wxString, wxString>>;  // (topic name, type name)
// The partitions of each (topic name, type name) pair's writers, as text ("robot1, (default)").
using TopicPartitions = std::map<std::pair<wxString, wxString>, wxString>;

// What the record file of a recording holds: samples committed to it and samples it could not
// take, per recorded topic (pair of names, in the order of its topics rows) and in total.
struct TopicCount {
  wxString topicName;
  wxString typeName;
  uint64_t stored = 0;
  uint64_t lost = 0;
};
struct RecordingCounts {
  uint64_t stored = 0;
  uint64_t lost = 0;
  std::vector<TopicCount> topics;
  uint64_t file_bytes = 0;  // the file's size with what is committed (its log taken in)
};

// The rates the replay offers, in the order of the rate choice; 0 stands for as fast as possible.
struct ReplayRateChoice {
  const wxChar *label;
  double rate;
};
inline constexpr ReplayRateChoice kReplayRates[] = {
    {wxT("0.5\u00d7"), 0.5}, {wxT("1\u00d7"), 1.0}, {wxT("2\u00d7"), 2.0}, {wxT("5\u00d7"), 5.0},
    {wxT("10\u00d7"), 10.0}, {wxT("As fast as possible"), 0.0},
};

// A topic of a replay with samples that could not be written.
struct ReplayTopicFailure {
  wxString topicName;
  uint64_t written = 0;
  uint64_t failed = 0;
  bool hasWriter = true;  // false: no writer could be made for its type
};

// How far a replay has got: recorded time from its start point in the current round, and the
// samples written and failed in all rounds so far.
struct ReplayProgress {
  bool paused = false;
  bool finished = false;
  bool failed = false;  // a read error ended it, or samples could not be written
  int64_t positionNs = 0;
  int64_t roundLengthNs = 0;
  int32_t round = 1;
  int32_t rounds = 1;  // 0: until stopped
  uint64_t samplesPerRound = 0;
  uint64_t written = 0;
  uint64_t failedSamples = 0;
  std::vector<ReplayTopicFailure> failures;
  // Every topic of the replay, under its recorded names: written as stored, failed as lost.
  RecordingCounts topics;
  wxString error;  // the read error that ended it, empty when there was none
};

// "00:01:02.5": a recorded duration to a tenth of a second.
wxString RecordedTimeText(int64_t ns);

// Carries the status now in force and the one before it. Delivered synchronously only
// (ProcessEventLocally), so it needs no cloning of its own beyond wxCommandEvent's.
class wxStatusChangedEvent : public wxCommandEvent {
 public:
  wxStatusChangedEvent(RnrStatusKind newStatus, RnrStatusKind oldStatus);
  wxEvent *Clone() const override { return new wxStatusChangedEvent(*this); }

  RnrStatusKind newStatus;
  RnrStatusKind oldStatus;
};

// A request to remove the topic of the selected row.
class wxTopicEvent : public wxCommandEvent {
 public:
  wxTopicEvent(wxEventType type, int id);
  wxEvent *Clone() const override { return new wxTopicEvent(*this); }

  wxString topicName;
  wxString typeName;
};

wxDECLARE_EVENT(wxEVT_STATUS_CHANGED, wxStatusChangedEvent);
wxDECLARE_EVENT(wxEVT_REMOVE_TOPIC_BTN_CLICKED, wxTopicEvent);
wxDECLARE_EVENT(wxEVT_REPLAY_FINISHED, wxCommandEvent);
// The counts of the running recording were read again.
wxDECLARE_EVENT(wxEVT_RECORDING_COUNTS, wxCommandEvent);
// A recording ended and its file is saved; the event's string is empty, or says why the file
// stopped taking samples.
wxDECLARE_EVENT(wxEVT_RECORDING_ENDED, wxCommandEvent);

typedef void (wxEvtHandler::*wxStatusChangedEventFunction)(wxStatusChangedEvent &);
typedef void (wxEvtHandler::*wxTopicEventFunction)(wxTopicEvent &);
#define EVT_STATUS_CHANGED(func) \
  wx__DECLARE_EVT0(wxEVT_STATUS_CHANGED, wxEVENT_HANDLER_CAST(wxStatusChangedEventFunction, func))
#define EVT_REMOVE_TOPIC_BTN_CLICKED(func) \
  wx__DECLARE_EVT0(wxEVT_REMOVE_TOPIC_BTN_CLICKED, wxEVENT_HANDLER_CAST(wxTopicEventFunction, func))
#define EVT_REPLAY_FINISHED(func) wx__DECLARE_EVT0(wxEVT_REPLAY_FINISHED, wxCommandEventHandler(func))
#define EVT_RECORDING_COUNTS(func) wx__DECLARE_EVT0(wxEVT_RECORDING_COUNTS, wxCommandEventHandler(func))
#define EVT_RECORDING_ENDED(func) wx__DECLARE_EVT0(wxEVT_RECORDING_ENDED, wxCommandEventHandler(func))

class RnrGuidFrame : public RnrGuiFrameBase {
 public:
  // `handler` receives every event the frame does not handle itself; it must outlive the frame.
  explicit RnrGuidFrame(wxEvtHandler *handler);
  ~RnrGuidFrame() override;

  // Run button label and the enabled state of the status-dependent controls. Record All is
  // a choice of the next recording: it can be changed only while nothing runs in Record.
  void SetStatus(RnrStatusKind status);
  // The entries of File > Open recent, most recent first.
  void SetRecentFiles(const std::vector<wxString> &paths);
  // The topics to record; with `counts` (a recording has begun), each row also shows what the
  // file holds of the topics it records ("120", "118 (2 lost)"), and topics recorded without a
  // row of their own (record all) follow as rows of their own. In Replay the column is Written
  // and the counts are those of the replay ("118 (2 failed)").
  void SetTopicList(const TopicList &topics, const RecordingCounts *counts = nullptr,
                    const TopicPartitions *partitions = nullptr);
  // The replay's progress: bar, text and slider (the slider stays where the user holds it), and
  // Pause or Resume on the pause button. Null empties them.
  void ShowReplayProgress(const ReplayProgress *progress);
  // The rate choice's entry for `rate` (0: as fast as possible), and the loop box.
  void ShowReplaySettings(double rate, bool loop, bool recordedSourceTime = true);
  // The recorded time the slider points at, from the replay's start point.
  int64_t SliderPositionNs() const;
  // Record all: the topic buttons are hidden, and the list is too unless it shows counts.
  void HideTopics(bool hide);

  bool ProcessEvent(wxEvent &event) override;

  void OnClickedTopicRemove(wxCommandEvent &event);
  void OnClickedLogClear(wxCommandEvent &event);

 private:
  wxEvtHandler *m_handler;
  bool m_topicsHidden = false;
  bool m_showsCounts = false;
  // The counts column shows a replay's written and failed samples rather than a recording's.
  bool m_replayCounts = false;
  // The user holds the slider's thumb: progress updates leave it where it is.
  bool m_sliderHeld = false;
  // The round length the slider's range stands for.
  int64_t m_sliderRoundNs = 0;

  wxDECLARE_EVENT_TABLE();
};

#endif
