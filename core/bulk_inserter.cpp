#include "bulk_inserter.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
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
// Rows of the largest statement, whatever the engine allows: beyond this a statement takes
// memory (about 300 bytes a row while prepared) without writing noticeably faster.
constexpr size_t kRowsPerStatementCap = size_t{1} << 13;
// A batch of up to this many rows gets a statement of its own size when its statement has to be
// made: preparing it costs less than running one statement more.
constexpr size_t kExactRowsLimit = 512;
// What a queued sample costs besides its payload: its entry and the allocator's header.
constexpr uint64_t kSampleOverhead = sizeof(RecordedData) + 16;

size_t BitFloor(size_t n) {
  size_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

size_t Log2(size_t power) {
  size_t k = 0;
  while ((size_t{1} << k) < power) ++k;
  return k;
}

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
  const size_t rows = static_cast<size_t>(std::max(parameters, kParametersPerRow)) / kParametersPerRow;
  max_rows_ = BitFloor(std::min(rows, kRowsPerStatementCap));
  power_statements_.assign(Log2(max_rows_) + 1, nullptr);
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
    pending_bytes_ += data.size + kSampleOverhead;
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

void BulkInserter::ReleaseWritten(std::vector<RecordedData> &batch, size_t count) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += batch[i].size + kSampleOverhead;
  // Releases the payloads; the vector keeps its storage for the next swap.
  batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    pending_bytes_ -= std::min(bytes, pending_bytes_);
  }
  room_.notify_all();
}

void BulkInserter::ProcBulkInsert() {
  // Rows left from the last round come first: they were queued before anything in the queue.
  std::vector<RecordedData> batch;
  while (running_) {
    const size_t left = batch.size();
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (batch.empty()) {
        batch.swap(queue_);
      } else {
        batch.insert(batch.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
      }
    }
    if (batch.empty()) {
      std::unique_lock<std::mutex> wait(wait_mutex_);
      wake_up_.wait_for(wait, kIdleWait);
      continue;
    }
    // When nothing new came, the rest is written now rather than waiting for company.
    const bool all = batch.size() == left;
    ReleaseWritten(batch, InsertToTable(batch, all));
  }
  // Stop writes what the worker still holds: give it back to the front of the queue.
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (!batch.empty()) {
    batch.insert(batch.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.swap(batch);
  }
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
  if (!rest.empty()) ReleaseWritten(rest, InsertToTable(rest, true));
  // Nothing of the inserter keeps the connection busy any more; a later batch prepares anew.
  FinalizeStatements();
}

void BulkInserter::FinalizeStatements() {
  sqlite3_finalize(batch_statement_);
  batch_statement_ = nullptr;
  statement_rows_ = std::numeric_limits<size_t>::max();
  for (sqlite3_stmt *&statement : power_statements_) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
}

sqlite3_stmt *BulkInserter::StatementFor(size_t rows) {
  const bool power = BitFloor(rows) == rows;
  sqlite3_stmt **slot = power ? &power_statements_[Log2(rows)] : &batch_statement_;
  if (*slot != nullptr && (power || statement_rows_ == rows)) return *slot;

  const std::string sql = BatchSql(rows);
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(connection_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  sqlite3_finalize(*slot);
  *slot = statement;
  if (!power) statement_rows_ = rows;
  return statement;
}

size_t BulkInserter::InsertToTable(std::vector<RecordedData> &batch, bool all) {
  size_t first = 0;
  while (first < batch.size()) {
    const size_t remaining = batch.size() - first;
    size_t rows = std::min(max_rows_, remaining);
    if (rows < max_rows_ && !all) {
      if (first > 0) break;  // the rest waits for the next round
      if (rows > kExactRowsLimit) rows = BitFloor(rows);
    }
    sqlite3_stmt *statement = StatementFor(rows);
    if (statement == nullptr) {
      RNR_LOG(4, "Cannnot create stmt");
      RNR_LOG(4, "Database Lost %zu samples: %s", remaining, sqlite3_errmsg(connection_));
      // The worker ends; what comes later waits in the queue for Stop.
      running_ = false;
      return batch.size();
    }
    WriteRows(statement, batch, first, rows);
    first += rows;
  }
  return first;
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
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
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
