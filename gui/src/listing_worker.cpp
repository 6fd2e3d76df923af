/*
 * Lists sample ids on one background thread whose results the window collects by polling. Submit
 * and Cancel raise a job number under the mutex, and the thread gives up work whose number is no
 * longer the latest. Run takes the pending request, Make fills a private Progress from the topic
 * map and then from a scan of the file, and Report and Run publish it under the mutex before
 * calling the callback. The source, the map and the matcher are touched by the thread alone, so
 * they need no lock.
 */
#include "listing_worker.h"

#include <pthread.h>

#include <algorithm>

namespace {

// Rows read between two looks at whether the job was stopped.
constexpr uint64_t kRowsBetweenChecks = 1024;
// The topic map gives up on files whose ids leave more gaps than this many per stored sample
// (and 1 Mi ids): one byte per id would then cost more than it saves.
constexpr uint64_t kMaxGapsPerRow = 4;
constexpr uint64_t kGapAllowance = 1 << 20;
// Topic ids that the map looks up by index; a file with others is listed without the map.
constexpr int64_t kMaxDirectTopicId = 1 << 16;

}  // namespace

// Assigning an empty vector gives the memory back, which clear() would not. The map stays unusable
// until Make meets another source.
void ListingWorker::TopicMap::Drop() {
  usable = false;
  slots = std::vector<uint8_t>();
  topicIds.clear();
}

// The first id becomes the base and gaps are filled with kNone. Ids 5, 6 and 9 give base 5 and
// five slots: two topics, two kNone, then the topic of 9 at offset 4.
void ListingWorker::TopicMap::Learn(uint64_t id, int64_t topicId) {
  if (!usable) return;
  if (rows == 0 && slots.empty()) baseId = static_cast<int64_t>(id);
  const uint64_t offset = id - static_cast<uint64_t>(baseId);
  // After 1000 rows an offset up to 4 * 1000 + 1048576 = 1052576 is still accepted.
  if (offset > kMaxGapsPerRow * rows + kGapAllowance || topicId < 0 || topicId >= kMaxDirectTopicId) {
    Drop();
    return;
  }
  auto known = std::find(topicIds.begin(), topicIds.end(), topicId);
  if (known == topicIds.end()) {
    // A slot is one byte and 0xff is taken by kNone, so places run from 0 to 254 and a 256th topic
    // drops the map.
    if (topicIds.size() == kNone) {
      Drop();
      return;
    }
    known = topicIds.insert(topicIds.end(), topicId);
  }
  if (slots.size() < offset) slots.resize(offset, kNone);
  slots.push_back(static_cast<uint8_t>(known - topicIds.begin()));
  ++rows;
  coveredUpTo = static_cast<int64_t>(id);
}

ListingWorker::ListingWorker(std::function<void()> notify) : m_notify(std::move(notify)) {}

// The flag is set under the mutex so that the thread cannot miss it between testing its condition
// and sleeping. The raised number keeps a job that is just finishing from publishing.
ListingWorker::~ListingWorker() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    ++m_latestJob;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

uint64_t ListingWorker::Submit(Request request) {
  uint64_t job = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    job = ++m_latestJob;
    m_pending = std::move(request);
    m_progress = Progress();
    m_progress.job = job;
    m_taken = false;
  }
  // The thread starts with the first request. It finds m_pending already set, so a notification
  // sent before it waits is not lost.
  if (!m_thread.joinable()) m_thread = std::thread(&ListingWorker::Run, this);
  m_wake.notify_one();
  return job;
}

// Marked done and taken, the progress makes Busy false and Take empty at once, while the thread
// may still be on its way out of the old job.
void ListingWorker::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_latestJob;
  m_pending.reset();
  m_progress = Progress();
  m_progress.job = m_latestJob;
  m_progress.done = true;
  m_taken = true;
}

bool ListingWorker::Busy() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_progress.job != 0 && !m_progress.done;
}

// Before the job is done this may be called repeatedly and gives only numbers; the listing is
// moved out, not copied, at the end.
std::optional<ListingWorker::Progress> ListingWorker::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_taken || m_progress.job == 0) return std::nullopt;
  Progress taken;
  taken.job = m_progress.job;
  taken.done = m_progress.done;
  taken.failed = m_progress.failed;
  taken.fraction = m_progress.fraction;
  taken.considered = m_progress.considered;
  taken.matched = m_progress.matched;
  taken.readUpTo = m_progress.readUpTo;
  if (m_progress.done) {
    taken.listing = std::move(m_progress.listing);
    m_taken = true;
  }
  return taken;
}

void ListingWorker::Run() {
  // Named, so that a look at the process's threads tells this one.
  pthread_setname_np(pthread_self(), kThreadName);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stopping.load() || m_pending.has_value(); });
    if (m_stopping) return;
    Request request = std::move(*m_pending);
    m_pending.reset();
    // Read under the same lock as the request, so number and request belong together.
    const uint64_t job = m_latestJob;
    lock.unlock();
    Progress progress;
    progress.job = job;
    m_lastReport = std::chrono::steady_clock::now();
    const bool finished = Make(request, job, &progress);
    request = Request();
    lock.lock();
    // Tested under the lock: a Submit or Cancel that came during Make has put its own progress in
    // place, which must not be overwritten.
    if (finished && m_latestJob == job) {
      progress.done = true;
      progress.fraction = 1;
      m_progress = std::move(progress);
      m_taken = false;
      lock.unlock();
      m_notify();
      lock.lock();
    }
  }
}

// Copies the counters only; the listing under construction stays private to the thread until Run
// publishes it.
bool ListingWorker::Report(uint64_t job, const Progress &progress, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - m_lastReport < kProgressInterval) return !Stopped(job);
  m_lastReport = now;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_latestJob != job) return false;
    m_progress.fraction = progress.fraction;
    m_progress.considered = progress.considered;
    m_progress.matched = progress.matched;
    m_taken = false;
  }
  m_notify();
  return true;
}

bool ListingWorker::Make(const Request &request, uint64_t job, Progress *out) {
  // Topic ids and sample ids mean nothing in another file, so the map starts again with the
  // source.
  if (request.source != m_source) {
    m_source = request.source;
    m_map = TopicMap();
  }
  out->readUpTo = request.afterId;
  if (!m_source) {
    out->failed = true;
    return true;
  }
  std::vector<int64_t> wantedIds(request.topicIds.begin(), request.topicIds.end());
  std::sort(wantedIds.begin(), wantedIds.end());
  const auto wanted = [&wantedIds](int64_t topicId) {
    return wantedIds.empty() || std::binary_search(wantedIds.begin(), wantedIds.end(), topicId);
  };
  if (request.filter) m_matcher.SetTopics(request.topics);
  const double span = static_cast<double>(std::max<int64_t>(1, request.upToId - request.afterId));
  int64_t after = request.afterId;

  // What the map knows is listed from memory: a change of the checked topics reads no row.
  if (!request.filter && m_map.usable && m_map.rows > 0 && m_map.coveredUpTo > after) {
    std::vector<bool> wantedSlot;
    for (int64_t topicId : m_map.topicIds) wantedSlot.push_back(wanted(topicId));
    // With base 5, ids known up to 9 and a request for 6 < id <= 20, offsets 2 to 4 are looked at
    // here, and the scan below goes on after 9.
    const int64_t end = std::min(request.upToId, m_map.coveredUpTo);
    const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(end - m_map.baseId) + 1, m_map.slots.size());
    uint64_t offset = static_cast<uint64_t>(std::max<int64_t>(after + 1 - m_map.baseId, 0));
    for (; offset < last; ++offset) {
      const uint8_t slot = m_map.slots[offset];
      if (slot != TopicMap::kNone && wantedSlot[slot]) {
        out->listing.Append(static_cast<uint64_t>(m_map.baseId) + offset);
        ++out->considered;
      }
      if ((offset & 0xffff) == 0 && Stopped(job)) return false;
    }
    out->matched = out->considered;
    after = end;
    out->readUpTo = end;
  }
  if (after >= request.upToId) return true;

  // The rows are read in order; the map learns those that follow what it knows.
  const bool learn = m_map.usable && (m_map.rows == 0 ? after == 0 : after <= m_map.coveredUpTo);
  if (learn && m_map.rows == 0) {
    const int64_t first = m_source->GetFirstSampleId();
    if (first > 0 && request.upToId >= first && request.upToId - first < (int64_t{1} << 28)) {
      m_map.slots.reserve(static_cast<size_t>(request.upToId - first + 1));
    }
  }
  uint64_t rows = 0;
  const int result = m_source->ScanSamples(after, request.upToId, request.filter.has_value(),
                                           [&](const ScannedSample &sample) {
    out->readUpTo = static_cast<int64_t>(sample.id);
    // A filtered request reads rows the map may know already; those are not learnt twice.
    if (learn && static_cast<int64_t>(sample.id) > m_map.coveredUpTo) m_map.Learn(sample.id, sample.topicId);
    if (wanted(sample.topicId)) {
      ++out->considered;
      if (!request.filter || m_matcher.Matches(*request.filter, sample.topicId, sample.bytes, sample.size)) {
        out->listing.Append(sample.id);
        ++out->matched;
      }
    }
    if (++rows % kRowsBetweenChecks != 0) return true;
    out->fraction = static_cast<double>(static_cast<int64_t>(sample.id) - request.afterId) / span;
    return Report(job, *out, false);
  });
  if (result == 1) return false;
  if (result < 0) {
    out->failed = true;
  } else {
    out->readUpTo = request.upToId;
    // Ids after the last row are now known to be absent. When a scan is stopped, coveredUpTo stays
    // at the last row learnt, and a later request can go on from there.
    if (learn && m_map.usable) m_map.coveredUpTo = request.upToId;
  }
  return !Stopped(job);
}
