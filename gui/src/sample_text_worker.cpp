/*
 * Passes one request at a time from the window's thread to a worker thread through two single
 * slots guarded by one mutex. Submit fills m_pending, Run empties it and has Make read and decode
 * the sample, and Take empties m_result. Submit and Cancel both raise the job number, and work
 * whose number is no longer the latest is dropped wherever it stands.
 */
#include "sample_text_worker.h"

#include <pthread.h>

#include "queltdds/cdr.h"

SampleTextWorker::SampleTextWorker(std::function<void()> notify)
    : m_notify(std::move(notify)), m_thread([this] { Run(); }) {}

SampleTextWorker::~SampleTextWorker() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise the worker could test it, miss
    // the change and the wake-up, and sleep on while join waits.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // The map belongs to the worker's thread, so it is touched only after the join.
  for (auto &entry : m_metas) cdr_free_meta(entry.second);
}

uint64_t SampleTextWorker::Submit(Request request) {
  uint64_t job;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    job = m_latestJob.load() + 1;
    m_latestJob = job;
    // A request still waiting is overwritten here and never begun.
    m_pending = std::move(request);
    m_result.reset();
  }
  m_wake.notify_all();
  return job;
}

void SampleTextWorker::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Raising the number without a request is enough to stop a job: if 5 is running, the latest
  // becomes 6, and the next Submit returns 7.
  m_latestJob = m_latestJob.load() + 1;
  m_pending.reset();
  m_result.reset();
}

std::optional<SampleTextWorker::Result> SampleTextWorker::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::optional<Result> result = std::move(m_result);
  // A moved-from optional still counts as holding a value; without the reset a second Take would
  // return a hollow result.
  m_result.reset();
  if (result && result->job != m_latestJob.load()) return std::nullopt;
  return result;
}

void SampleTextWorker::Run() {
  pthread_setname_np(pthread_self(), kThreadName);
  for (;;) {
    Request request;
    uint64_t job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping.load() || m_pending.has_value(); });
      if (m_stopping) return;
      request = std::move(*m_pending);
      m_pending.reset();
      // Read under the same lock as the request, so that a Submit in between cannot pair the old
      // request with the new number.
      job = m_latestJob.load();
    }
    Result result = Make(request, job);
    // The request's bytes and connection go before the result is told.
    request = Request();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Checked under the lock, so no Submit or Cancel can slip in between the check and the
      // store.
      if (Superseded(job)) continue;
      m_result = std::move(result);
    }
    // Called with the mutex released, so that a Take it prompts on another thread need not wait
    // for the callback to return.
    m_notify();
  }
}

SampleTextWorker::Result SampleTextWorker::Make(const Request &request, uint64_t job) {
  Result result;
  result.job = job;
  result.sampleId = request.sampleId;
  Data sample;
  sample.SetId(request.sampleId);
  if (!request.source || request.source->GetDataPayload(&sample) != 0) {
    result.outcome = Result::Outcome::kUnreadable;
    return result;
  }
  result.payloadSize = sample.GetPayload().size();
  auto parsed = m_metas.find(request.metaString);
  if (parsed == m_metas.end()) {
    cdr_meta *meta = nullptr;
    if (cdr_parse(&meta, request.metaString.c_str()) != 0) meta = nullptr;
    // A failed parse is kept too, as null, so a bad description is parsed only once.
    parsed = m_metas.emplace(request.metaString, meta).first;
  }
  if (parsed->second == nullptr) {
    result.outcome = Result::Outcome::kUnparsable;
    return result;
  }
  struct Sink {
    SampleTextWorker *worker;
    uint64_t job;
    std::string *text;
  } sink{this, job, &result.text};
  auto append = [](void *context, const char *text, size_t length) {
    auto *s = static_cast<Sink *>(context);
    // Returning 0 asks the writer to stop. The outcome set afterwards does not matter, because Run
    // drops a superseded job's result.
    if (s->worker->Superseded(s->job)) return 0;
    s->text->append(text, length);
    return 1;
  };
  const cdr_json_options options{request.maxElements, 1, &result.leftOut};
  const std::vector<uint8_t> &bytes = sample.GetPayload();
  switch (cdr_write_json(parsed->second, bytes.data(), bytes.size(), &options, append, &sink)) {
    case CDR_JSON_OK: result.outcome = Result::Outcome::kText; break;
    case CDR_JSON_NOT_DECODABLE: result.outcome = Result::Outcome::kNotDecodable; break;
    default: result.outcome = Result::Outcome::kFailed; break;
  }
  // Chunks may have been appended before the failure, and a partial text must not pass for a whole
  // one.
  if (result.outcome != Result::Outcome::kText) result.text.clear();
  return result;
}
