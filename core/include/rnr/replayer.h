// The replay engine: publishes the samples of a record file back onto a domain, one writer per
// recorded topic, with the recorded gaps between them.
#ifndef RNR_CORE_REPLAYER_H
#define RNR_CORE_REPLAYER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "rnr/database.h"
#include "queltdds/dds.h"
#include "rnr/rnr_replayer.h"

namespace rnr::core::replay {

// One replayed topic.
struct TopicInfo {
  std::uint32_t topic_id = 0;
  std::string topic_name;
  std::string type_name;
  bool with_key = false;
  dds_DataWriter *data_writer = nullptr;  // deleted by the replayer's teardown
};

class Replayer {
 public:
  enum State : std::int32_t { kCreated = 0, kRunning = 1, kPaused = 2, kStopped = 3 };

  Replayer() = default;
  ~Replayer();
  Replayer(const Replayer &) = delete;
  Replayer &operator=(const Replayer &) = delete;

  // Opens the record file and creates one enabled writer per topic that holds samples. False,
  // with an error logged, when the file cannot be opened, the participant cannot be made or the
  // file lists no topics.
  bool Init(std::string file_path, int domain_id);
  // Builds the topic's type support (from the metastring, or raw when there is none), topic
  // and writer; null when the writer cannot be made or enabled.
  dds_DataWriter *CreateDataWriter(TopicInfo &topic, const std::string &metastring, const dds_DataWriterQos *qos);

  // Starts the replay thread from the first stored sample. Refused while a replay thread has
  // not been joined yet (stop first).
  void Start();
  void Pause();
  void Resume();
  // Returns after the replay thread has ended and the finished handler has returned.
  void Stop();
  void SetReplayFinishedHandler(rnr_replayer_finished_handler handler) { finished_handler_ = handler; }
  std::int32_t GetState() const { return state_.load(); }

  // The replay loop, run by the replay thread.
  void RunReplay();

 private:
  void SetStateAndWake(State state);
  // Waits until the state is no longer running or the deadline (steady clock) has passed.
  // Waits until `deadline` or until the replay is no longer running, polling the clock for the
  // last `poll` of the wait instead of sleeping.
  void WaitWhileRunningUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::duration poll);

  // Read by the replay thread without the mutex; written by the controls under it, so that a
  // wake-up cannot fall between the replay thread's look at it and its wait.
  std::atomic<std::int32_t> state_{kCreated};
  dds_DomainParticipant *participant_ = nullptr;
  dds_Publisher *publisher_ = nullptr;
  // Filled by Init before any replay thread runs and torn down after it is joined: the replay
  // thread reads it without a lock.
  std::unordered_map<std::uint32_t, std::unique_ptr<TopicInfo>> topics_;
  std::string file_path_;
  Database database_;
  std::thread replay_thread_;
  std::condition_variable wake_up_;
  // Held by the replay thread from its look at the state through each wait; taken by the
  // controls to write the state.
  std::mutex mutex_;
  rnr_replayer_finished_handler finished_handler_ = nullptr;
};

}  // namespace rnr::core::replay

#endif
