// Writes captured samples into the data table in batches, from a worker thread of its own.
#ifndef RNR_CORE_BULK_INSERTER_H
#define RNR_CORE_BULK_INSERTER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "entity_info.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rnr::core {

// DDS callback threads hand samples over with EnqueueData; the worker takes the whole queue at
// once and writes it with multi-row INSERTs on the database's connection, each statement within
// the engine's bound-parameter limit. A batch that meets a lock held by another connection is
// retried, not dropped; a batch that fails otherwise is reported with the number of samples lost.
class BulkInserter {
 public:
  // Bytes of payload that may wait in the queue (and in the batch being written) before
  // EnqueueData holds its caller back until the worker has caught up.
  static constexpr uint64_t kDefaultQueueLimitBytes = 256ull << 20;

  BulkInserter() = default;
  ~BulkInserter();
  BulkInserter(const BulkInserter &) = delete;
  BulkInserter &operator=(const BulkInserter &) = delete;

  // Starts the worker on `connection` (borrowed) the first time; later calls do nothing. True.
  bool Start(sqlite3 *connection);
  // True once Start has been called, also after Stop.
  bool IsEnabled() const { return enabled_; }
  // Queues a sample for the worker. True. While the worker runs and the queue holds more than
  // the queue limit, waits until the worker has written enough; it never waits when no worker
  // runs (after Stop, samples queue up for the next Stop).
  bool EnqueueData(RecordedData &&data);
  // Ends the worker and writes what is still queued on the calling thread.
  void Stop();

  // Changes the queue limit (bytes); 0 means no limit.
  void SetQueueLimit(uint64_t bytes);

 private:
  void ProcBulkInsert();
  // Writes `batch` (at least one sample) as one or more statements, none with more rows than
  // the engine's bound-parameter limit allows; true when every row was written.
  bool InsertToTable(std::vector<RecordedData> &batch);
  // The statement for `rows` rows, made when missing; null (after a log line) when it cannot be
  // made.
  sqlite3_stmt *StatementFor(size_t rows);
  // Binds rows [first, first + rows) of batch to statement, steps it and resets it, waiting out
  // locks that other connections hold; false (after a log line) when the rows are lost.
  bool WriteRows(sqlite3_stmt *statement, const std::vector<RecordedData> &batch, size_t first, size_t rows);
  void FinalizeStatements();
  // The payload bytes of written (or lost) samples leave the queue limit's account.
  void ReleaseWritten(uint64_t bytes);

  std::atomic<bool> running_{false};  // the worker keeps going while set
  bool enabled_ = false;              // set by the first Start, never cleared
  sqlite3 *connection_ = nullptr;     // the database's connection, not owned
  std::mutex queue_mutex_;            // guards queue_, pending_bytes_ and queue_limit_bytes_
  std::mutex wait_mutex_;             // held by the worker only while it waits for work
  std::condition_variable wake_up_;   // wakes the waiting worker
  std::condition_variable room_;      // under queue_mutex_: wakes producers held back by the limit
  // The batch statements are used by the worker, and by Stop only after the worker has been
  // joined. Two are kept: one for the most rows a statement may carry, which a large queue
  // uses again and again, and one for the size of the last smaller batch.
  // Rows the batch statement was made for; the largest value means there is none.
  size_t statement_rows_ = std::numeric_limits<size_t>::max();
  sqlite3_stmt *batch_statement_ = nullptr;
  size_t full_rows_ = 0;                     // rows of full_statement_; 0 until it is made
  sqlite3_stmt *full_statement_ = nullptr;
  size_t max_rows_ = 1;                      // most rows one statement may carry; set by Start
  std::vector<RecordedData> queue_;
  uint64_t pending_bytes_ = 0;        // payload bytes queued or in the batch being written
  uint64_t queue_limit_bytes_ = kDefaultQueueLimitBytes;
  std::thread worker_;
};

}  // namespace rnr::core

#endif
