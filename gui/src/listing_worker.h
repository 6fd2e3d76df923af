// Makes the browser's listings on a thread of its own, so that the window answers while the
// samples of a topic are looked up through a file of millions or each one is decoded for a
// filter. It reads through a connection of its own; one listing is made at a time, and a new
// request stops the one under way. What it has done is told through a callback, from its
// thread, and read with Take on the window's.
//
// While it reads a file from its start it learns the topic of each sample, one byte per id
// (10 MB for 10 million samples), so that a later change of the checked topics is answered
// from memory; only rows added since are read again.
#ifndef RNR_GUI_LISTING_WORKER_H
#define RNR_GUI_LISTING_WORKER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "data_source.h"
#include "sample_filter.h"
#include "sample_index.h"
#include "sample_matcher.h"

class ListingWorker {
 public:
  // What to list: the samples with afterId < id <= upToId of the given topics (all when empty)
  // that meet the filter (all when none).
  struct Request {
    // The worker's own source; a source other than the previous request's starts afresh.
    std::shared_ptr<DataSource> source;
    std::vector<int> topicIds;
    std::optional<SampleFilter> filter;
    // Names and type descriptions of the topics, for the filter.
    std::vector<SampleMatcher::TopicType> topics;
    int64_t afterId = 0;
    int64_t upToId = 0;
  };
  // How far the latest request has come.
  struct Progress {
    uint64_t job = 0;
    bool done = false;
    // The file could not be read to the end: the listing holds what was read.
    bool failed = false;
    // The share of the rows to read that has been read, 0 to 1.
    double fraction = 0;
    // Samples of the wanted topics read so far, and those of them that met the filter.
    uint64_t considered = 0;
    uint64_t matched = 0;
    // The listing covers the file up to this id: the request's upToId once done, less when the
    // file could not be read to there.
    int64_t readUpTo = 0;
    // Once done: the ids listed.
    SampleIndex listing;
  };

  // `notify` is called on the worker's thread after Progress changed: at most every
  // kProgressInterval while a listing is made, and when it is done. It must only hand over
  // (post an event); it must not call back into the worker.
  explicit ListingWorker(std::function<void()> notify);
  // Stops the listing under way and waits for the thread.
  ~ListingWorker();
  ListingWorker(const ListingWorker &) = delete;
  ListingWorker &operator=(const ListingWorker &) = delete;

  static constexpr std::chrono::milliseconds kProgressInterval{100};
  // The name of the worker's thread, as the system lists it.
  static constexpr const char *kThreadName = "rnr-listing";

  // Starts making `request`'s listing, stopping the one under way, whose result is never told.
  // The number of the new job.
  uint64_t Submit(Request request);
  // Stops the listing under way; nothing more is told of it.
  void Cancel();
  // Whether a listing is asked for and not yet done.
  bool Busy() const;
  // The latest job's progress; once it is done, its listing is handed over once and later
  // calls give nothing until the next job.
  std::optional<Progress> Take();

 private:
  // Each sample's topic, learnt while reading the file from its start: slot[id - baseId] is the
  // topic's place in topicIds, or kNone for an id the file does not hold.
  struct TopicMap {
    static constexpr uint8_t kNone = 0xff;
    bool usable = true;
    int64_t baseId = 0;
    // The map knows every id up to here (and none before it is learning).
    int64_t coveredUpTo = 0;
    uint64_t rows = 0;
    std::vector<uint8_t> slots;
    std::vector<int64_t> topicIds;
    void Drop();
    // Learns one row; ids come in growing order.
    void Learn(uint64_t id, int64_t topicId);
  };

  void Run();
  // Makes the listing of `request`; false when it was stopped.
  bool Make(const Request &request, uint64_t job, Progress *out);
  bool Stopped(uint64_t job) const { return m_stopping.load() || m_latestJob.load() != job; }
  // Publishes progress when the interval has passed; false when the job was stopped.
  bool Report(uint64_t job, const Progress &progress, bool force);

  std::function<void()> m_notify;
  // Guards m_pending, m_progress, m_taken; m_wake is its condition.
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::optional<Request> m_pending;
  Progress m_progress;
  bool m_taken = false;
  // The number of the latest job asked for: a job whose number it no longer is stops.
  std::atomic<uint64_t> m_latestJob{0};
  std::atomic<bool> m_stopping{false};
  std::chrono::steady_clock::time_point m_lastReport;

  // Used on the worker's thread only.
  std::shared_ptr<DataSource> m_source;
  TopicMap m_map;
  SampleMatcher m_matcher;

  std::thread m_thread;
};

#endif
