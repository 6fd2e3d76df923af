#include "bulk_inserter.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "logging.h"

namespace rnr::core {

namespace {

// A wake-up comes only when this many samples wait; fewer are taken at the next look.
constexpr size_t kNotifyQueueSize = 256;
// How long the idle worker waits before it looks at the queue again.
constexpr auto kIdleWait = std::chrono::milliseconds(30);
// How long a producer held back by the queue limit waits before it looks again.
constexpr auto kRoomWait = std::chrono::milliseconds(100);
// Between attempts on a table that another statement of this process has locked (the engine
// does not wait on such locks by itself).
constexpr auto kLockedRetryWait = std::chrono::milliseconds(10);
// Once stopping, how long a batch may wait for a lock that another connection holds before it
// is given up; while recording it waits for as long as the lock is held.
constexpr auto kStopLockPatience = std::chrono::seconds(30);
// Each row binds three parameters.
constexpr int kParametersPerRow = 3;

std::string BatchSql(size_t rows) {
  static const char kHead[] = "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES";
  static const char kRow[] = " (?, ?, ?),";
  std::string sql;
  sql.reserve(sizeof kHead + rows * (sizeof kRow - 1));
  sql += kHead;
  for (size_t i = 0; i < rows; ++i) sql += kRow;
  sql.pop_back();  // the final comma
  return sql;
}

uint64_t PayloadBytes(const std::vector<RecordedData> &batch, size_t first, size_t rows) {
  uint64_t bytes = 0;
  for (size_t i = first; i < first + rows; ++i) bytes += batch[i].size;
  return bytes;
}

}  // namespace

BulkInserter::~BulkInserter() {
  if (worker_.joinable() || running_) Stop();
  queue_.clear();
  FinalizeStatements();
}

bool BulkInserter::Start(sqlite3 *connection) {
  if (enabled_) return true;
  connection_ = connection;
  const int parameters = sqlite3_limit(connection_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  max_rows_ = std::max<size_t>(1, static_cast<size_t>(std::max(parameters, kParametersPerRow)) / kParametersPerRow);
  enabled_ = true;
  running_ = true;
  worker_ = std::thread(&BulkInserter::ProcBulkInsert, this);
  return true;
}

bool BulkInserter::EnqueueData(RecordedData &&data) {
  size_t queued;
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    while (queue_limit_bytes_ != 0 && pending_bytes_ >= queue_limit_bytes_ && running_) {
      wake_up_.notify_one();
      room_.wait_for(lock, kRoomWait);
    }
    pending_bytes_ += data.size;
    queue_.push_back(std::move(data));
    queued = queue_.size();
  }
  if (queued >= kNotifyQueueSize) wake_up_.notify_one();
  return true;
}

void BulkInserter::SetQueueLimit(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_limit_bytes_ = bytes;
  }
  room_.notify_all();
}

void BulkInserter::ReleaseWritten(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    pending_bytes_ -= std::min(bytes, pending_bytes_);
  }
  room_.notify_all();
}

void BulkInserter::ProcBulkInsert() {
  std::vector<RecordedData> batch;
  while (running_) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      batch.swap(queue_);
    }
    if (batch.empty()) {
      std::unique_lock<std::mutex> wait(wait_mutex_);
      wake_up_.wait_for(wait, kIdleWait);
      continue;
    }
    InsertToTable(batch);
    const uint64_t bytes = PayloadBytes(batch, 0, batch.size());
    batch.clear();  // releases the payloads; the vector keeps its storage for the next swap
    ReleaseWritten(bytes);
  }
  batch.clear();
}

void BulkInserter::Stop() {
  if (!enabled_) return;
  running_ = false;
  wake_up_.notify_all();
  room_.notify_all();
  if (worker_.joinable()) worker_.join();

  std::vector<RecordedData> rest;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    rest.swap(queue_);
  }
  if (!rest.empty()) {
    InsertToTable(rest);
    const uint64_t bytes = PayloadBytes(rest, 0, rest.size());
    rest.clear();
    ReleaseWritten(bytes);
  }
  // Nothing of the inserter keeps the connection busy any more; a later batch prepares anew.
  FinalizeStatements();
}

void BulkInserter::FinalizeStatements() {
  sqlite3_finalize(batch_statement_);
  batch_statement_ = nullptr;
  statement_rows_ = std::numeric_limits<size_t>::max();
  sqlite3_finalize(full_statement_);
  full_statement_ = nullptr;
  full_rows_ = 0;
}

sqlite3_stmt *BulkInserter::StatementFor(size_t rows) {
  const bool full = rows == max_rows_;
  if (full && full_rows_ == rows) return full_statement_;
  if (!full && statement_rows_ == rows) return batch_statement_;

  const std::string sql = BatchSql(rows);
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(connection_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  if (full) {
    sqlite3_finalize(full_statement_);
    full_statement_ = statement;
    full_rows_ = rows;
  } else {
    sqlite3_finalize(batch_statement_);
    batch_statement_ = statement;
    statement_rows_ = rows;
  }
  return statement;
}

bool BulkInserter::InsertToTable(std::vector<RecordedData> &batch) {
  bool all_written = true;
  for (size_t first = 0; first < batch.size();) {
    const size_t rows = std::min(max_rows_, batch.size() - first);
    sqlite3_stmt *statement = StatementFor(rows);
    if (statement == nullptr) {
      const size_t lost = batch.size() - first;
      RNR_LOG(4, "Cannnot create stmt");
      RNR_LOG(4, "Database Lost %zu samples: %s", lost, sqlite3_errmsg(connection_));
      // The worker ends; what comes later waits in the queue for Stop.
      running_ = false;
      return false;
    }
    all_written = WriteRows(statement, batch, first, rows) && all_written;
    first += rows;
  }
  return all_written;
}

bool BulkInserter::WriteRows(sqlite3_stmt *statement, const std::vector<RecordedData> &batch, size_t first,
                             size_t rows) {
  for (size_t i = 0; i < rows; ++i) {
    const RecordedData &d = batch[first + i];
    const int p = static_cast<int>(i) * kParametersPerRow;
    sqlite3_bind_int64(statement, p + 1, d.topic_id);
    sqlite3_bind_int64(statement, p + 2, d.timestamp);
    // The payloads outlive the step, so the engine need not copy them.
    if (sqlite3_bind_blob64(statement, p + 3, d.payload.get(), d.size, SQLITE_STATIC) != SQLITE_OK) {
      RNR_LOG(4, "Database Cannot store a sample of %llu bytes of topic %u, it is stored empty: %s",
              static_cast<unsigned long long>(d.size), d.topic_id, sqlite3_errmsg(connection_));
    }
  }

  bool warned = false;
  auto give_up_at = std::chrono::steady_clock::time_point::max();
  for (;;) {
    int rc;
    std::string error;
    {
      // The message must be the one of this step, not of another thread's statement.
      sqlite3_mutex *mutex = sqlite3_db_mutex(connection_);
      sqlite3_mutex_enter(mutex);
      rc = sqlite3_step(statement);
      if (rc != SQLITE_DONE) error = sqlite3_errmsg(connection_);
      sqlite3_reset(statement);
      sqlite3_mutex_leave(mutex);
    }
    if (rc == SQLITE_DONE) {
      if (warned) RNR_LOG(2, "Database The record file is free again; %zu samples written", rows);
      return true;
    }
    const bool locked = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    if (locked) {
      // The engine has already waited out its busy timeout (SQLITE_BUSY); a statement outside a
      // transaction can be run again as it is.
      if (!running_ && give_up_at == std::chrono::steady_clock::time_point::max()) {
        give_up_at = std::chrono::steady_clock::now() + kStopLockPatience;
      }
      if (std::chrono::steady_clock::now() < give_up_at) {
        if (!warned) {
          RNR_LOG(3, "Database The record file is locked by another connection (%s); waiting to write %zu samples",
                  error.c_str(), rows);
          warned = true;
        }
        if (rc == SQLITE_LOCKED) {
          std::unique_lock<std::mutex> wait(wait_mutex_);
          wake_up_.wait_for(wait, kLockedRetryWait);
        }
        continue;
      }
    }
    RNR_LOG(4, "Database Cannot write %zu samples, they are lost: %s", rows, error.c_str());
    return false;
  }
}

}  // namespace rnr::core
