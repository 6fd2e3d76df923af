/*
 * Runs recording and replay for the window and carries the core's log messages into the toolkit's
 * log. Start creates and configures a recorder or replayer handle, and only a successful start
 * stores it and changes the status. A timer then polls the handle for counts or progress, and the
 * view is told through events processed on the spot. A run ends through Stop, a change of method,
 * a recorder failure, the replay's own finish or program exit, and the handle is destroyed in each
 * case. Operations that fail leave their reason in m_errorMessage.
 */
#include "rnr_gui_app.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include "rnr/idl_types.h"
#include "rnr/record_file_open.h"
#include "rnr/rnr_recorder.h"
#include "rnr/rnr_replayer.h"
#include "rnr/sqlite.h"
#include "sqlite_data_source.h"
#include "view.h"

// ---- Logging sink of the core -------------------------------------------------------------

extern "C" {
// SetLogLevel writes the level; OnRun sets the context for as long as the main loop and the
// clean-up after it last.
int logger_level = 0;
void *logger_context = nullptr;
}

// Indexed by the toolkit's log level, giving the core's: the reverse of the switch in
// module_logger_write. Warning is 2 in the toolkit and 3 in the core, and 3 comes back as
// wxLogWarning. Levels finer than Info share the core's 0.
const int loglevelTable[9] = {6, 4, 3, 2, 1, 0, 0, 0, 0};

// Messages logged off the main thread are buffered by the toolkit and shown later by the main one,
// so this may be called from other threads.
extern "C" int module_logger_write(void *context, int level, int, int, int, const char *format, ...) {
  if (context == nullptr) return 0;
  // On the caller's stack: the sink is called from DDS, inserter and replay threads alike.
  char buffer[65535];
  va_list args;
  va_start(args, format);
  // Longer messages are cut, not refused: at most 65533 bytes and the terminator are written.
  std::vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  buffer[sizeof buffer - 1] = '\0';
  // Invalid UTF-8 (also a character cut by the limit above) converts to the empty string.
  wxString text = wxString::FromUTF8(buffer);
  // The text is the whole message, never a format: "%s" in a topic name shows as it is.
  switch (level) {
    case 0: wxLogInfo("%s", text); break;
    case 1: wxLogStatus("%s", text); break;
    case 2: wxLogMessage("%s", text); break;
    case 3: wxLogWarning("%s", text); break;
    case 4: wxLogError("%s", text); break;
    // The toolkit ends the program after logging this one, so the call does not return.
    case 6: wxLogFatalError("%s", text); break;
    default: break;
  }
  return 0;
}

// ---- Controller ------------------------------------------------------------------------------

wxIMPLEMENT_APP_NO_MAIN(RnrGuiApp);

// The timer is made with this object as owner and no particular id, hence the match on any id.
wxBEGIN_EVENT_TABLE(RnrGuiApp, wxApp)
  EVT_TIMER(wxID_ANY, RnrGuiApp::OnTimerEvent)
wxEND_EVENT_TABLE()

namespace {

// The length is passed on, so a text with a NUL inside is not cut there. Invalid UTF-8 gives an
// empty string.
wxString ColumnText(const rnr::sqlite::Statement &statement, int column) {
  const std::string text = statement.ColumnText(column);
  return wxString::FromUTF8(text.data(), text.size());
}

// The paths as UTF-8 strings, and a C array of pointers into them for the C interfaces.
struct IdlPaths {
  // Pointers are taken only after all texts are in place: a growing vector moves its strings,
  // which would leave earlier pointers dangling. The object must outlive the use of the pointers.
  explicit IdlPaths(const std::vector<wxString> &files) {
    for (const wxString &file : files) texts.emplace_back(file.utf8_str());
    for (const std::string &text : texts) pointers.push_back(text.c_str());
  }
  std::vector<std::string> texts;
  std::vector<const char *> pointers;
};

}  // namespace

RnrGuiApp::RnrGuiApp() = default;

RnrGuiApp::~RnrGuiApp() = default;

// The base call parses the command line, so m_fileToOpen is set by the time it returns. The
// settings are loaded before ShowSettings, which follows InitUi. Returning false ends the program
// without OnRun.
bool RnrGuiApp::OnInit() {
  if (!wxApp::OnInit()) return false;
  wxInitAllImageHandlers();
  wxLog::SetLogLevel(wxLOG_Info);
  m_view = new View();
  if (!m_view->InitUi()) return false;
  m_recordAll = false;
  m_timer = nullptr;
  m_domainId = 0;
  m_status = ReadyToRecord;
  m_method = Record;
  m_recorder = nullptr;
  m_replayer = nullptr;
  m_settings = std::make_unique<Settings>(Settings::DefaultPath());
  m_idlFiles = m_settings->GetIdlFiles();
  m_domainId = m_settings->GetDomainId();
  m_replayRate = m_settings->GetReplayRate();
  m_replayLoop = m_settings->GetReplayLoop();
  for (const auto &[topicName, typeName] : m_settings->GetRecordTopics()) m_topicList.emplace_back(topicName, typeName);
  m_view->ShowSettings();
  // Nothing has changed yet; the event with equal statuses gives the view its first state.
  SendStatusEvent(ReadyToRecord, ReadyToRecord);
  // After the window is shown, so that a file that cannot be read is reported over it.
  if (!m_fileToOpen.empty()) CallAfter([this] { m_view->OpenFile(m_fileToOpen); });
  return true;
}

void RnrGuiApp::OnInitCmdLine(wxCmdLineParser &parser) {
  wxApp::OnInitCmdLine(parser);
  parser.AddParam(wxT("record file to open for replay and browsing"), wxCMD_LINE_VAL_STRING,
                  wxCMD_LINE_PARAM_OPTIONAL);
}

bool RnrGuiApp::OnCmdLineParsed(wxCmdLineParser &parser) {
  if (!wxApp::OnCmdLineParsed(parser)) return false;
  if (parser.GetParamCount() > 0) {
    // Relative to the folder the program was started in.
    wxFileName file(parser.GetParam(0));
    file.MakeAbsolute();
    m_fileToOpen = file.GetFullPath();
  }
  return true;
}

// The clean-up comes after the main loop and sends no events. The log context is cleared last, so
// that what the core logs while saving or stopping is not cut off.
int RnrGuiApp::OnRun() {
  logger_context = this;
  int exitCode = wxApp::OnRun();
  // The window is gone: a running record is saved, a running replay stopped.
  if (m_recorder != nullptr) {
    rnr_recorder_stop_record(m_recorder);
    rnr_recorder_save_record(m_recorder);
    rnr_recorder_destroy(m_recorder);
    m_recorder = nullptr;
  }
  if (m_replayer != nullptr) {
    if (m_status == Replaying) rnr_replayer_stop_replay(m_replayer);
    rnr_replayer_destroy(m_replayer);
    m_replayer = nullptr;
  }
  ReleaseTimer();
  logger_context = nullptr;
  return exitCode;
}

int RnrGuiApp::OnExit() {
  int result = wxApp::OnExit();
  delete m_view;
  m_view = nullptr;
  return result;
}

// Gives no result: after a failed start the status is unchanged and m_errorMessage says why. In
// other states it does nothing.
void RnrGuiApp::Start() {
  switch (m_status) {
    case ReadyToRecord: StartRecord(); break;
    case ReadyToReplay: StartReplay(); break;
    default: break;
  }
}

// The new recorder stays in a local until it runs. Each failure after its creation must destroy
// it, and m_recorder and the status are then as before, so the user can simply try again.
void RnrGuiApp::StartRecord() {
  if (m_topicList.empty() && !m_recordAll) {
    m_errorMessage = wxT("There is no topic to record: add one with +, or tick Record All.");
    return;
  }
  // Done before a recorder exists, because this check can name the reason in the message.
  if (!CheckIdlFiles()) return;
  rnr_recorder *recorder = rnr_recorder_create(m_domainId, m_filePath.utf8_str(), m_recordAll);
  if (recorder == nullptr) {
    m_errorMessage = wxString::Format(wxT("Cannot record into %s (the log says why)."), m_filePath);
    return;
  }
  if (!m_idlFiles.empty()) {
    IdlPaths paths(m_idlFiles);
    // Checked above; a file changed since then is told the same way, and the log has its line.
    if (!rnr_recorder_set_idl_files(recorder, paths.pointers.data(), paths.pointers.size())) {
      m_errorMessage = wxT("Failed to read the IDL files (see the log). Change the list in Settings > IDL files.");
      rnr_recorder_destroy(recorder);
      return;
    }
  }
  // With record all the list is hidden and not in force: a type name there would narrow what
  // "all" records.
  for (const auto &[topicName, typeName] : m_recordAll ? TopicList() : m_topicList) {
    if (!rnr_recorder_add_topic(recorder, topicName.utf8_str(), typeName.utf8_str())) {
      m_errorMessage = wxString::Format(wxT("Cannot record topic \"%s\" (%s) (the log says why)."), topicName,
                                        typeName.empty() ? wxString(kAnyTypeLabel) : typeName);
      rnr_recorder_destroy(recorder);
      return;
    }
  }
  if (!rnr_recorder_start_record(recorder)) {
    m_errorMessage = wxString::Format(wxT("Cannot start recording on domain %d (the log says why)."), m_domainId);
    rnr_recorder_destroy(recorder);
    return;
  }
  m_recorder = recorder;
  m_status = Recording;
  // Counts of zero, as distinct from no counts at all, which is how m_counts stands before a
  // recording.
  m_counts.emplace();
  m_failureStopQueued = false;
  m_lastPoll = std::chrono::steady_clock::now();
  SendStatusEvent(Recording, ReadyToRecord);
  StartTimer();
}

// Creates the replayer from one settings structure and starts it. Nothing is stored before
// creation succeeds, so a failure leaves the controller ready to replay.
void RnrGuiApp::StartReplay() {
  if (m_topicList.empty()) {
    m_errorMessage = wxT("There is no topic to replay: open the file again to list all of its topics.");
    return;
  }
  if (!CheckIdlFiles()) return;
  IdlPaths paths(m_idlFiles);
  // Topics removed from the list with "−" are left out; the list of the whole file replays all,
  // topics without samples included.
  std::vector<std::string> topicNames;
  if (m_topicList != m_fileTopics) {
    for (const auto &[topicName, typeName] : m_topicList) {
      const std::string name(topicName.utf8_str());
      // The list holds pairs of name and type, but topics are selected by name: ("A", "T1") and
      // ("A", "T2") give a single "A".
      if (std::find(topicNames.begin(), topicNames.end(), name) == topicNames.end()) topicNames.push_back(name);
    }
  }
  // Filled once the names are complete, since adding a name could move the others.
  std::vector<const char *> topicPointers;
  for (const std::string &name : topicNames) topicPointers.push_back(name.c_str());
  rnr_replay_settings settings;
  rnr_replay_settings_init(&settings);
  settings.domain_id = m_domainId;
  // A rate of zero or less stands for no pacing, and the rate field then keeps its initial value.
  // A rate of 2 is passed on as it is.
  settings.as_fast_as_possible = m_replayRate <= 0;
  if (!settings.as_fast_as_possible) settings.rate = m_replayRate;
  // Zero rounds is used for a loop, one for a single pass.
  settings.rounds = m_replayLoop ? 0 : 1;
  settings.source_time = m_replayRecordedSourceTime ? RNR_REPLAY_SOURCE_TIME_AUTO : RNR_REPLAY_SOURCE_TIME_REPLAY;
  // The settings hold bare pointers into paths and topicPointers, which live until this function
  // returns.
  settings.idl_paths = paths.pointers.data();
  settings.idl_count = paths.pointers.size();
  settings.topics = topicPointers.data();
  settings.topic_count = topicPointers.size();
  rnr_replayer *replayer = rnr_replayer_create_with_settings(m_filePath.utf8_str(), &settings);
  if (replayer == nullptr) {
    m_errorMessage = wxString::Format(wxT("Cannot replay %s (the log says why)."), m_filePath);
    return;
  }
  // Set before the start, so that the end of a very short replay is not missed. The callback only
  // queues its work, which therefore runs after m_replayer and m_status are set below.
  rnr_replayer_set_on_replay_finished(replayer, &RnrGuiApp::OnFinishedReplaying);
  rnr_replayer_start_replay(replayer);
  m_replayer = replayer;
  m_status = Replaying;
  // The last replay's progress is dropped first, so that it cannot be shown if the new one cannot
  // be read yet.
  m_replayProgress.reset();
  ReadReplayProgress();
  SendStatusEvent(Replaying, ReadyToReplay);
  StartTimer();
}

// Kept for the next StartReplay and saved; a replay under way is not told.
void RnrGuiApp::SetReplayRate(double rate) {
  m_replayRate = rate;
  if (m_settings != nullptr) m_settings->SetReplayRate(rate);
}

void RnrGuiApp::SetReplayLoop(bool loop) {
  m_replayLoop = loop;
  if (m_settings != nullptr) m_settings->SetReplayLoop(loop);
}

// The status stays Replaying during a pause; only the progress says paused. Polling at once spares
// the window the wait for the next tick.
void RnrGuiApp::PauseReplay() {
  if (m_status != Replaying || m_replayer == nullptr) return;
  rnr_replayer_pause_replay(m_replayer);
  PollReplayer();
}

void RnrGuiApp::ResumeReplay() {
  if (m_status != Replaying || m_replayer == nullptr) return;
  rnr_replayer_resume_replay(m_replayer);
  PollReplayer();
}

void RnrGuiApp::StepReplay() {
  if (m_status != Replaying || m_replayer == nullptr) return;
  rnr_replayer_step(m_replayer);
  PollReplayer();
}

// The replayer gets the position as given; only the shown one is limited to the round. In a round
// of 10 s, a seek to 12 s shows 10 s until the next poll brings the replayer's own position.
void RnrGuiApp::SeekReplay(int64_t positionNs) {
  if (m_status != Replaying || m_replayer == nullptr) return;
  rnr_replayer_seek(m_replayer, positionNs);
  PollReplayer();
  // The replay thread takes the new position up when it next wakes: until then the window
  // shows where the user put it, not where the replay was.
  if (m_replayProgress) {
    m_replayProgress->positionNs = std::clamp<int64_t>(positionNs, 0, m_replayProgress->roundLengthNs);
  }
}

void RnrGuiApp::PollReplayer() {
  if (m_status != Replaying || m_replayer == nullptr) return;
  ReadReplayProgress();
}

// Does not look at the status, so it also serves while a replay is being ended, as long as the
// handle exists. When the progress cannot be read, the previous one stays.
void RnrGuiApp::ReadReplayProgress() {
  rnr_replay_progress raw{};
  if (m_replayer == nullptr || !rnr_replayer_get_progress(m_replayer, &raw)) return;
  ReplayProgress progress;
  progress.paused = raw.state == 2;
  progress.finished = raw.finished;
  progress.failed = raw.failed;
  progress.positionNs = raw.position_ns;
  progress.roundLengthNs = raw.round_length_ns;
  progress.round = raw.round;
  progress.rounds = raw.rounds;
  progress.samplesPerRound = raw.samples_per_round;
  progress.written = raw.samples_written;
  progress.failedSamples = raw.samples_failed;
  for (size_t i = 0; i < raw.topic_count; ++i) {
    rnr_replay_topic_progress topic{};
    // A topic that cannot be read is left out of both the list and the totals.
    if (!rnr_replayer_get_topic_progress(m_replayer, i, &topic)) continue;
    progress.topics.topics.push_back({wxString::FromUTF8(topic.recorded_name), wxString::FromUTF8(topic.type_name),
                                      topic.samples_written, topic.samples_failed});
    progress.topics.stored += topic.samples_written;
    progress.topics.lost += topic.samples_failed;
    // A topic counts as a failure when samples failed or when it has no writer, even with no
    // failed sample. One with 90 written and 10 failed adds to both totals and is listed here too.
    if (topic.samples_failed == 0 && topic.has_writer) continue;
    progress.failures.push_back({wxString::FromUTF8(topic.replayed_name), topic.samples_written, topic.samples_failed,
                                 topic.has_writer});
  }
  char buffer[1024];
  if (rnr_replayer_get_error(m_replayer, buffer, sizeof buffer) > 0) progress.error = wxString::FromUTF8(buffer);
  m_replayProgress = std::move(progress);
}

// Only the success of the load matters here; the types themselves are thrown away.
bool RnrGuiApp::CheckIdlFiles() {
  wxString error;
  if (LoadIdlTypes(&error) != nullptr) return true;
  m_errorMessage = wxString::Format(wxT("Failed to read the IDL files: %s. Change the list in Settings > IDL files."),
                                    error);
  return false;
}

// Reads the files anew on each call, so edits on disk are seen. Null means failure, and only then
// is *error written, so it must point to a string.
std::shared_ptr<rnr::core::IdlTypes> RnrGuiApp::LoadIdlTypes(wxString *error) const {
  auto types = std::make_shared<rnr::core::IdlTypes>();
  std::vector<std::string> paths;
  for (const wxString &file : m_idlFiles) paths.emplace_back(file.utf8_str());
  std::string why;
  if (!types->Load(paths, &why)) {
    *error = wxString::FromUTF8(why);
    return nullptr;
  }
  return types;
}

// The new list is in force even when false is returned: that tells only that it could not be
// saved.
bool RnrGuiApp::SetIdlFiles(const std::vector<wxString> &paths) {
  m_idlFiles = paths;
  if (m_settings == nullptr || m_settings->SetIdlFiles(paths)) return true;
  m_errorMessage = wxString::Format(wxT("Failed to save the settings to %s"), m_settings->GetPath());
  return false;
}

// Makes a new timer for each run, so the previous one must have gone through ReleaseTimer. The
// start time set here is what GetElapsedTime counts from.
void RnrGuiApp::StartTimer() {
  m_timer = new wxTimer(this, wxID_ANY);
  m_timer->Start(250, wxTIMER_CONTINUOUS);
  m_startTime = std::chrono::system_clock::now();
}

// Does nothing without a timer, so callers need not know whether a run was under way.
void RnrGuiApp::ReleaseTimer() {
  if (m_timer == nullptr) return;
  m_timer->Stop();
  delete m_timer;
  m_timer = nullptr;
}

// The status is set before its event, because handlers run inside the call and may ask for it. The
// reason for a recording's end, empty when nothing failed, follows the status event.
void RnrGuiApp::Stop() {
  if (m_method == None) return;
  if (m_status == Recording) {
    const wxString failure = StopRecord();
    m_status = ReadyToRecord;
    SendStatusEvent(ReadyToRecord, Recording);
    SendRecordingEnded(failure);
  } else if (m_status == Replaying) {
    StopAndDestroyReplayer();
    m_status = ReadyToReplay;
    SendStatusEvent(ReadyToReplay, Replaying);
  } else {
    return;
  }
  ReleaseTimer();
}

// Ends the recorder only; the status, the timer and the events are left to the caller. Returns the
// recorder's error, or an empty string.
wxString RnrGuiApp::StopRecord() {
  if (m_recorder == nullptr) return wxString();
  rnr_recorder_stop_record(m_recorder);
  rnr_recorder_save_record(m_recorder);
  // After the save: samples still queued at the stop are now stored or counted lost, and a
  // write that failed while saving is known.
  const wxString failure = ReadCounts();
  rnr_recorder_destroy(m_recorder);
  m_recorder = nullptr;
  return failure;
}

void RnrGuiApp::SendRecordingEnded(const wxString &why) {
  wxCommandEvent ended(wxEVT_RECORDING_ENDED, 0);
  ended.SetString(why);
  if (m_view != nullptr) m_view->ProcessEventLocally(ended);
}

// Copies everything into m_counts, so the counts can still be shown after the recorder is
// destroyed. Returns the recorder's error text; an empty result means no error or no status to
// read, and in the latter case m_counts is unchanged.
wxString RnrGuiApp::ReadCounts() {
  rnr_recorder_status status{};
  if (m_recorder == nullptr || !rnr_recorder_get_status(m_recorder, &status)) return wxString();
  RecordingCounts counts;
  counts.stored = status.stored;
  counts.lost = status.lost;
  counts.file_bytes = status.file_bytes;
  for (size_t i = 0; i < status.topic_count; ++i) {
    const rnr_recorder_topic_status &topic = status.topics[i];
    counts.topics.push_back({wxString::FromUTF8(topic.topic_name), wxString::FromUTF8(topic.type_name),
                             topic.stored, topic.lost});
  }
  m_counts = std::move(counts);
  return status.error != nullptr ? wxString::FromUTF8(status.error) : wxString();
}

void RnrGuiApp::PollRecorder() {
  if (m_status != Recording || m_recorder == nullptr) return;
  // Any poll restarts the one-second wait that OnTimerEvent measures.
  m_lastPoll = std::chrono::steady_clock::now();
  const wxString failure = ReadCounts();
  wxCommandEvent counted(wxEVT_RECORDING_COUNTS, 0);
  if (m_view != nullptr) m_view->ProcessEventLocally(counted);
  // The counts were announced first, so the window is up to date before the stop. The flag keeps
  // later polls from queueing a second one.
  if (failure.empty() || m_failureStopQueued) return;
  // The file takes nothing more: the recording stops, keeping what the file holds. Not from
  // inside the timer's own notification, which the stop deletes.
  m_failureStopQueued = true;
  rnr_recorder *failed = m_recorder;
  CallAfter([this, failed, failure] {
    // A Stop or a change of method may have run since this was queued; then there is nothing left
    // to end.
    if (m_status != Recording || m_recorder != failed) return;
    StopRecord();
    ReleaseTimer();
    m_status = ReadyToRecord;
    SendStatusEvent(ReadyToRecord, Recording);
    SendRecordingEnded(failure);
  });
}

// Copes with a missing replayer, and with one that is no longer replaying, which needs no stop
// before it is destroyed.
void RnrGuiApp::StopReplaying() {
  if (m_replayer == nullptr) return;
  if (m_status == Replaying) {
    StopAndDestroyReplayer();
    return;
  }
  rnr_replayer_destroy(m_replayer);
  m_replayer = nullptr;
}

// Needs a replayer: Stop calls it on the status alone, relying on the handle being set while that
// is Replaying.
void RnrGuiApp::StopAndDestroyReplayer() {
  rnr_replayer *replayer = m_replayer;
  rnr_replayer_stop_replay(replayer);
  // What it did up to the stop, for the status.
  ReadReplayProgress();
  rnr_replayer_destroy(replayer);
  m_replayer = nullptr;
  // The stopped replay's notice, if it sent one, is queued already (stop returns after the
  // replay thread has ended). The marker queued behind it forgets the handle once every notice
  // queued before it has been seen, so a later replayer at the same address is not confused.
  m_staleNotices.push_back(replayer);
  CallAfter([this, replayer] {
    // The notice may have come first and removed the entry itself, so not finding it is normal.
    auto it = std::find(m_staleNotices.begin(), m_staleNotices.end(), replayer);
    if (it != m_staleNotices.end()) m_staleNotices.erase(it);
  });
}

// Ends any run, then starts the new method with no file, counts or progress. A caller that wants a
// file open must set it afterwards, as OpenRecordFile does.
void RnrGuiApp::SetMethod(RnrMethodKind method) {
  RnrStatusKind old = m_status;
  if (old == Recording) {
    const wxString failure = StopRecord();
    ReleaseTimer();
    // Told before the list and the counts are emptied.
    SendRecordingEnded(failure);
  } else if (old == Replaying) {
    StopReplaying();
    ReleaseTimer();
  }
  // In Replay m_topicList holds the file's topics, so the user's record list is put aside here and
  // restored on the way back.
  if (m_method == Record) m_recordTopics = m_topicList;
  m_method = method;
  m_counts.reset();
  m_replayProgress.reset();
  m_filePath.clear();
  if (method == Record) {
    m_status = ReadyToRecord;
    m_topicList = m_recordTopics;
  } else {
    if (method == Replay) m_status = ReadyToReplay;
    m_topicList.clear();
  }
  SendStatusEvent(m_status, old);
}

namespace {

// The topic list of the record file at `path`, read through a read-only connection. False with
// the controller's error message ("Failed to open file...") in *error and the reason, when there
// is one, in *reason. A file that the command line would refuse (no record file) is refused.
bool ReadTopicList(const wxString &path, TopicList *out, wxString *error, wxString *reason = nullptr) {
  rnr::sqlite::Connection db;
  // No reason is given for this failure; OpenRecordFile supplies its own words when *reason stays
  // empty.
  if (!rnr::core::OpenRecordFileForReading(db, std::string(path.utf8_str())).ok()) {
    *error = wxT("Failed to open file");
    return false;
  }
  auto fail = [&](const std::string &why) {
    const wxString message = wxString::FromUTF8(why.data(), why.size());
    *error = wxString::Format(wxT("Failed to open file(error: %s)"), message);
    if (reason != nullptr) *reason = message;
    return false;
  };
  const rnr::core::RecordTablesCheck check = rnr::core::CheckRecordTables(db);
  const bool damaged = check.kind == rnr::core::RecordTablesCheck::kNotADatabase ||
                       check.kind == rnr::core::RecordTablesCheck::kUnreadable;
  // For a damaged file the detail is the message as it stands; otherwise the check's text
  // completes "it is ...".
  if (!check.ok()) return fail(damaged ? check.detail : "it is " + check.Text());
  rnr::sqlite::Statement statement;
  const rnr::sqlite::Status prepared =
      statement.Prepare(db, "SELECT topic_name, type_name FROM topics", "the topic list");
  if (!prepared.ok()) return fail(prepared.message);
  // Collected apart, so that the failures above leave *out untouched.
  TopicList topics;
  while (statement.Step() == rnr::sqlite::StepResult::kRow) {
    topics.emplace_back(ColumnText(statement, 0), ColumnText(statement, 1));
  }
  *out = std::move(topics);
  return true;
}

// The partitions of the writers of each topic in the record file at `path` ("(default)" for a
// writer in the default partition); empty when the file cannot tell.
TopicPartitions ReadTopicPartitions(const wxString &path) {
  TopicPartitions partitions;
  rnr::sqlite::Connection db;
  if (!db.Open(std::string(path.utf8_str()), SQLITE_OPEN_READONLY).ok()) return partitions;
  rnr::sqlite::Statement statement;
  // The left join keeps writers that name no partition, and coalesce turns their null into
  // "(default)". QoS text that is not valid JSON is replaced by an empty object, because json_each
  // would otherwise fail the whole query.
  if (!statement
           .Prepare(db,
                    "SELECT t.topic_name, t.type_name, group_concat(DISTINCT coalesce(p.value, '(default)')) "
                    "FROM topics AS t JOIN writers AS w ON w.topic_id = t._id "
                    "LEFT JOIN json_each(CASE WHEN json_valid(w.qos) THEN w.qos ELSE '{}' END, '$.partition.name') AS p "
                    "GROUP BY t._id",
                    "the partitions of the topics")
           .ok()) {
    return partitions;
  }
  while (statement.Step() == rnr::sqlite::StepResult::kRow) {
    wxString text = ColumnText(statement, 2);
    // With DISTINCT, group_concat takes no separator of its own, so the space is added here: "a,b"
    // becomes "a, b".
    text.Replace(wxT(","), wxT(", "));
    partitions[{ColumnText(statement, 0), ColumnText(statement, 1)}] = text;
  }
  return partitions;
}

}  // namespace

// When recording, the path is stored without touching the file. For a replay the file is read
// first, and if that fails the old path and lists stay and m_errorMessage says why. No event is
// sent either way.
void RnrGuiApp::SetFilePath(const wxString &path) {
  if (m_method != Replay) {
    m_filePath = path;
    return;
  }
  TopicList topics;
  if (!ReadTopicList(path, &topics, &m_errorMessage)) return;
  // The untouched copy lets StartReplay tell whether the user has removed topics.
  m_fileTopics = topics;
  m_topicList = std::move(topics);
  m_filePartitions = ReadTopicPartitions(path);
  m_filePath = path;
}

// The file is read before SetMethod, so one that cannot be opened disturbs neither a running
// record or replay nor the file now open.
bool RnrGuiApp::OpenRecordFile(const wxString &path) {
  TopicList topics;
  wxString error, why;
  if (!ReadTopicList(path, &topics, &error, &why)) {
    // SQLite opens a file that is no database and says so only at the first query.
    if (why.empty()) why = wxT("it does not exist or cannot be read");
    m_errorMessage = wxString::Format(wxT("Cannot open %s: %s."), path, why);
    if (!m_filePath.empty()) m_errorMessage += wxString::Format(wxT("\n\n%s stays open."), m_filePath);
    return false;
  }
  SetMethod(Replay);
  // Set only now, because SetMethod has emptied the list and the path.
  m_fileTopics = topics;
  m_topicList = std::move(topics);
  m_filePartitions = ReadTopicPartitions(path);
  m_filePath = path;
  if (m_settings != nullptr) m_settings->AddRecentFile(path);
  // The event from SetMethod went out while the list was still empty; this one lets the view show
  // the file's topics.
  SendStatusEvent(m_status, m_status);
  return true;
}

// Only the exact pair is a duplicate: the same name may be listed with several types, and an empty
// type stands for any type.
bool RnrGuiApp::AddTopic(const wxString &topicName, const wxString &typeName) {
  for (const auto &[name, type] : m_topicList) {
    if (name == topicName && type == typeName) {
      m_errorMessage = typeName.empty()
                           ? wxString::Format(wxT("%s (any type) is in the list already."), topicName)
                           : wxString::Format(wxT("%s (%s) is in the list already."), topicName, typeName);
      return false;
    }
  }
  // The counts belong to the list as it was.
  m_counts.reset();
  m_topicList.emplace_back(topicName, typeName);
  SaveRecordTopics();
  return true;
}

// Outside Record the list comes from a file and must not replace the saved one.
void RnrGuiApp::SaveRecordTopics() {
  if (m_method != Record || m_settings == nullptr) return;
  std::vector<std::pair<wxString, wxString>> topics;
  for (const auto &[topicName, typeName] : m_topicList) topics.emplace_back(topicName, typeName);
  m_settings->SetRecordTopics(topics);
}

// Used by the next start; a run under way keeps the domain it was created with.
void RnrGuiApp::SetDomainId(int domainId) {
  m_domainId = domainId;
  if (m_settings != nullptr) m_settings->SetDomainId(domainId);
}

// A missing file adds nothing, since the error code overload does not throw. A 4 MB file with a 1
// MB log gives 5 MB.
uint64_t RnrGuiApp::GetFileSize() const {
  if (m_filePath.empty()) return 0;
  uint64_t size = 0;
  // While a recording runs, much of what it stored is still in the write-ahead log.
  for (const wxString &path : {m_filePath, m_filePath + wxT("-wal")}) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(std::string(path.utf8_str()), error);
    if (!error) size += bytes;
  }
  return size;
}

// Returns straight after the erase, which invalidates the iterator. False means that no entry
// matched.
bool RnrGuiApp::RemoveTopic(const wxString &topicName, const wxString &typeName) {
  for (auto it = m_topicList.begin(); it != m_topicList.end(); ++it) {
    // Exact, case-sensitive comparison of both names.
    if (std::get<0>(*it).IsSameAs(topicName) && std::get<1>(*it).IsSameAs(typeName)) {
      m_topicList.erase(it);
      m_counts.reset();
      SaveRecordTopics();
      return true;
    }
  }
  return false;
}

// Each call opens a source of its own, so that a worker thread need not share the window's. Null
// when the file cannot be opened.
std::shared_ptr<DataSource> RnrGuiApp::GetDataSource() const {
  auto source = std::make_shared<SqliteDataSource>();
  if (!source->Open(std::string(m_filePath.utf8_str()))) return nullptr;
  return source;
}

// Whole seconds, rounded down: 2.9 s gives 2.
long RnrGuiApp::GetElapsedTime() const {
  auto elapsed = std::chrono::system_clock::now() - m_startTime;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// Sets the toolkit's filter and the core's together. Levels above 8 are ignored, as the table ends
// there.
void RnrGuiApp::SetLogLevel(unsigned long level) {
  if (level > 8) return;
  wxLog::SetLogLevel(static_cast<wxLogLevel>(level));
  logger_level = loglevelTable[level];
}

// Runs four times a second: replay progress is read on each tick, recording counts about once a
// second.
void RnrGuiApp::OnTimerEvent(wxTimerEvent &) {
  if (m_status == Recording && std::chrono::steady_clock::now() - m_lastPoll >= std::chrono::seconds(1)) {
    PollRecorder();
  }
  PollReplayer();
  if (m_view != nullptr) m_view->UpdateStatusText();
}

// Only queues the handle for the main thread, where the controller's state may be touched. Without
// a running main loop the notice is dropped, and OnRun destroys the replayer itself.
void RnrGuiApp::OnFinishedReplaying(void *replayer) {
  wxAppConsole *app = wxApp::GetInstance();
  if (app == nullptr || !app->IsMainLoopRunning()) return;
  RnrGuiApp *self = static_cast<RnrGuiApp *>(app);
  rnr_replayer *handle = static_cast<rnr_replayer *>(replayer);
  self->CallAfter([self, handle] { self->OnFinishedReplaying(handle); });
}

// The handle is compared, never used, until it proves to be the current replayer. Each entry in
// m_staleNotices swallows one notice of a replay that was already stopped.
void RnrGuiApp::OnFinishedReplaying(rnr_replayer *replayer) {
  auto stale = std::find(m_staleNotices.begin(), m_staleNotices.end(), replayer);
  if (stale != m_staleNotices.end()) {
    m_staleNotices.erase(stale);
    return;
  }
  if (m_status != Replaying || replayer != m_replayer) return;
  ReadReplayProgress();
  rnr_replayer_destroy(m_replayer);
  m_replayer = nullptr;
  // Sent while the status is still Replaying, after the last progress was read and the handle
  // cleared; the status event follows.
  wxCommandEvent finished(wxEVT_REPLAY_FINISHED, 0);
  if (m_view != nullptr) m_view->ProcessEventLocally(finished);
  m_status = ReadyToReplay;
  SendStatusEvent(ReadyToReplay, Replaying);
  ReleaseTimer();
}

// The handlers have run when this returns, so callers set the state they may ask for beforehand.
void RnrGuiApp::SendStatusEvent(RnrStatusKind newStatus, RnrStatusKind oldStatus) {
  if (m_view == nullptr) return;
  wxStatusChangedEvent event(newStatus, oldStatus);
  m_view->ProcessEventLocally(event);
}
