// Makes the text of the browser's selected sample on a thread of its own, so that the window
// answers while a sample of many megabytes is read and decoded. It reads the sample's bytes
// through a connection of its own and writes its JSON text with the first elements of long
// sequences and arrays, or all of them when asked. One sample at a time: a newer request
// supersedes the one under way, which stops at its next chunk of text and is never told.
// What it made is told through a callback, from its thread, and read with Take on the window's.
#ifndef RNR_GUI_SAMPLE_TEXT_WORKER_H
#define RNR_GUI_SAMPLE_TEXT_WORKER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "data_source.h"

struct cdr_meta;

class SampleTextWorker {
 public:
  struct Request {
    // The worker's own source (a connection of its own).
    std::shared_ptr<DataSource> source;
    uint64_t sampleId = 0;
    // The type description of the sample's topic.
    std::string metaString;
    // The most elements shown of each sequence and array; 0: all.
    uint32_t maxElements = 0;
  };
  struct Result {
    enum class Outcome {
      kText,          // text holds the sample's indented JSON
      kUnreadable,    // the sample's bytes could not be read from the file
      kUnparsable,    // the type description cannot be parsed
      kNotDecodable,  // the bytes do not fit the type
      kFailed         // the text could not be made (memory ran out)
    };
    uint64_t job = 0;
    uint64_t sampleId = 0;
    Outcome outcome = Outcome::kFailed;
    std::string text;
    uint64_t payloadSize = 0;
    // Elements that maxElements left out, in all.
    uint64_t leftOut = 0;
  };

  // `notify` is called on the worker's thread when a result is ready; it must only hand over
  // (post an event), not call back into the worker.
  explicit SampleTextWorker(std::function<void()> notify);
  // Stops the work under way and waits for the thread.
  ~SampleTextWorker();
  SampleTextWorker(const SampleTextWorker &) = delete;
  SampleTextWorker &operator=(const SampleTextWorker &) = delete;

  // The name of the worker's thread, as the system lists it.
  static constexpr const char *kThreadName = "rnr-sample-text";

  // Starts making `request`'s text, superseding the one under way. The number of the new job.
  uint64_t Submit(Request request);
  // Drops the work under way; nothing more is told of it.
  void Cancel();
  // The latest job's result, once; nothing for a superseded job.
  std::optional<Result> Take();

 private:
  void Run();
  Result Make(const Request &request, uint64_t job);
  bool Superseded(uint64_t job) const { return m_stopping.load() || m_latestJob.load() != job; }

  std::function<void()> m_notify;
  // Guards m_pending and m_result; m_wake is its condition.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::optional<Request> m_pending;
  std::optional<Result> m_result;
  // The number of the latest job asked for: a job whose number it no longer is stops.
  std::atomic<uint64_t> m_latestJob{0};
  std::atomic<bool> m_stopping{false};
  // Used on the worker's thread only: parsed type descriptions by their text.
  std::map<std::string, cdr_meta *> m_metas;
  // Last: started once everything it uses exists.
  std::thread m_thread;
};

#endif
