// The application object and controller: holds the user's choices, drives the recorder or the
// replayer through their C interfaces, keeps the status and the last failure, and tells the View.
#ifndef RNR_GUI_RNR_GUI_APP_H
#define RNR_GUI_RNR_GUI_APP_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <wx/app.h>
#include <wx/timer.h>

#include "data_source.h"
#include "rnr_gui_frame.h"
#include "settings.h"

struct rnr_recorder;
struct rnr_replayer;
class View;
namespace rnr::core {
class IdlTypes;
}

// The core threshold that matches each toolkit log level 0 (FatalError) to 8 (Progress).
extern const int loglevelTable[9];

class RnrGuiApp : public wxApp {
 public:
  RnrGuiApp();
  ~RnrGuiApp() override;

  bool OnInit() override;
  // The command line: the toolkit's options and a record file to open.
  void OnInitCmdLine(wxCmdLineParser &parser) override;
  bool OnCmdLineParsed(wxCmdLineParser &parser) override;
  int OnRun() override;
  int OnExit() override;

  void Start();
  void Stop();
  // Stops and saves the recording and reads its final counts; empty, or why the file stopped
  // taking samples.
  wxString StopRecord();
  void StopReplaying();
  // Ends any run and switches method. The topics to record are kept for the next Record: Replay
  // lists the topics of its file instead, and Record brings the user's list back. The file path
  // is emptied: the new method has no file until one is chosen or opened.
  void SetMethod(RnrMethodKind method);
  RnrMethodKind GetMethod() const { return m_method; }
  RnrStatusKind GetStatus() const { return m_status; }
  // In Replay also loads the topic list of the file; failures go to the error message.
  void SetFilePath(const wxString &path);
  // Reads the topics of the record file at `path` and, when that works, switches to Replay on
  // it (ending any run). A file that cannot be read changes nothing: the error message names it,
  // and the file open before stays open. True when the file is open.
  bool OpenRecordFile(const wxString &path);
  // Appends a pair; false (and the error message says so) when the list holds it already.
  bool AddTopic(const wxString &topicName, const wxString &typeName);
  bool RemoveTopic(const wxString &topicName, const wxString &typeName);
  const TopicList &GetTopicList() const { return m_topicList; }
  // A new reader of the current record file, or empty when it cannot be opened.
  std::shared_ptr<DataSource> GetDataSource() const;
  // The IDL files setting: read from the settings file at start, written there on every change.
  // Recording, replaying and browsing take the types of topics without a type description from
  // these files. False (and the error message says why) when the file cannot be written; the
  // list is in force for this run all the same.
  bool SetIdlFiles(const std::vector<wxString> &paths);
  const std::vector<wxString> &GetIdlFiles() const { return m_idlFiles; }
  // The types of the IDL files setting, or null with *error naming the file that cannot be
  // read or parsed (an empty list loads nothing and succeeds).
  std::shared_ptr<rnr::core::IdlTypes> LoadIdlTypes(wxString *error) const;
  // Whole seconds since the last run started.
  long GetElapsedTime() const;
  // What the file of the running or the last recording holds, read about once a second while
  // it runs and once more after it is saved; null before the first recording of this method
  // and after the method or the topic list changed.
  const RecordingCounts *GetRecordingCounts() const { return m_counts ? &*m_counts : nullptr; }
  // Reads the counts of the running recording now and tells the View. When the file has stopped
  // taking samples (a full disk, say), the recording is stopped and saved right after the
  // current event, and the View is told why.
  void PollRecorder();
  // Toolkit log level 0 to 8; the core's threshold follows loglevelTable.
  void SetLogLevel(unsigned long level);
  // Also kept in the settings for the next start.
  void SetDomainId(int domainId);
  void SetRecordAll(bool recordAll) { m_recordAll = recordAll; }
  const wxString &GetErrorMessage() const { return m_errorMessage; }
  void ClearErrorMessage() { m_errorMessage.clear(); }

  // The settings of the next replay: rate (0: as fast as possible, storage order kept) and loop
  // (until stopped). Kept in the settings for the next start.
  void SetReplayRate(double rate);
  double GetReplayRate() const { return m_replayRate; }
  void SetReplayLoop(bool loop);
  bool IsReplayLoop() const { return m_replayLoop; }
  // Whether the replayed samples carry their recorded source timestamps (where the file keeps
  // them) or the replay's time.
  void SetReplayRecordedSourceTime(bool recorded) { m_replayRecordedSourceTime = recorded; }
  bool IsReplayRecordedSourceTime() const { return m_replayRecordedSourceTime; }
  // The partitions of the open file's topics' writers.
  const TopicPartitions &GetFilePartitions() const { return m_filePartitions; }
  // Controls of the running replay; nothing when none runs. Step pauses and writes the next
  // sample; seek continues from a recorded time (from the start point, in the current round).
  void PauseReplay();
  void ResumeReplay();
  void StepReplay();
  void SeekReplay(int64_t positionNs);
  // The running or the last replay's progress, read on every timer tick while it runs and
  // once more when it ends; null before the first replay of this file.
  const ReplayProgress *GetReplayProgress() const { return m_replayProgress ? &*m_replayProgress : nullptr; }
  // Reads the running replay's progress now.
  void PollReplayer();

  void OnTimerEvent(wxTimerEvent &event);
  // The replayer's finished callback, called on the replay thread with the replayer handle.
  static void OnFinishedReplaying(void *replayer);
  // The GUI-thread half: ends the replay whose handle the notice carries, if it still runs.
  void OnFinishedReplaying(rnr_replayer *replayer);

  // Size in bytes of the current record file with its write-ahead log, 0 when there is none.
  uint64_t GetFileSize() const;
  // The settings of this user; null before OnInit.
  Settings *GetSettings() const { return m_settings.get(); }

  View *GetView() const { return m_view; }
  int GetDomainId() const { return m_domainId; }
  bool IsRecordAll() const { return m_recordAll; }
  const wxString &GetFilePath() const { return m_filePath; }

 protected:
  // Exposed for tests: moves the start of the current run into the past.
  void SetStartTimeForTest(std::chrono::system_clock::time_point startTime) { m_startTime = startTime; }

 private:
  void StartRecord();
  void StartReplay();
  // Checks the IDL files setting before a run; false with the error message set.
  bool CheckIdlFiles();
  void StartTimer();
  void ReleaseTimer();
  // Tells the View that the recording has ended, with `why` when the file stopped taking samples.
  void SendRecordingEnded(const wxString &why);
  // Keeps the recorder's counts; empty, or why the file stopped taking samples.
  wxString ReadCounts();
  // Keeps the replayer's progress, with the topics that could not be written and the error.
  void ReadReplayProgress();
  // Stops and destroys the replayer, remembering that its finished notice is still to come.
  void StopAndDestroyReplayer();
  void SendStatusEvent(RnrStatusKind newStatus, RnrStatusKind oldStatus);
  // Keeps the list of topics to record in the settings.
  void SaveRecordTopics();

  RnrStatusKind m_status = ReadyToRecord;
  TopicList m_topicList;
  // The user's topics to record, kept while Replay lists the topics of its file.
  TopicList m_recordTopics;
  // Every topic of the file open for replay; the list may have fewer, which the replay leaves out.
  TopicList m_fileTopics;
  RnrMethodKind m_method = Record;
  wxString m_filePath;
  View *m_view = nullptr;
  rnr_recorder *m_recorder = nullptr;
  rnr_replayer *m_replayer = nullptr;
  wxString m_errorMessage;
  wxTimer *m_timer = nullptr;
  std::chrono::system_clock::time_point m_startTime{};
  std::optional<RecordingCounts> m_counts;
  std::optional<ReplayProgress> m_replayProgress;
  double m_replayRate = 1.0;
  bool m_replayLoop = false;
  bool m_replayRecordedSourceTime = true;
  TopicPartitions m_filePartitions;
  std::chrono::steady_clock::time_point m_lastPoll{};
  // A stop after a write failure is queued: later polls do not queue another.
  bool m_failureStopQueued = false;
  int m_domainId = 0;
  bool m_recordAll = false;
  std::unique_ptr<Settings> m_settings;
  // The record file named on the command line, opened once the window is up.
  wxString m_fileToOpen;
  std::vector<wxString> m_idlFiles;
  // Replayers stopped by us whose finished notice may still be queued; a notice is matched to
  // its run by handle, and a handle can be reused by a later replayer, so each stale notice is
  // consumed once, in queue order.
  std::vector<rnr_replayer *> m_staleNotices;

  wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(RnrGuiApp);

#endif
