// Writes captured samples into the data table in batches, from a worker thread of its own.
#ifndef RNR_CORE_BULK_INSERTER_H
#define RNR_CORE_BULK_INSERTER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "rnr/entity_info.h"
#include "rnr/payload_pool.h"
#include "rnr/sqlite.h"

namespace rnr::core {

// DDS callback threads hand samples over with EnqueueData; the worker takes the whole queue at
// once and writes it with multi-row INSERTs on the database's connection, each statement within
// the engine's bound-parameter limit, in a transaction that it commits as soon as it has caught
// up with the samples coming in (and at least every second while it has not). Statements that
// other threads run on the connection between two batches become part of that transaction. A
// lock that another connection holds on the file is waited out, not taken for a failure; rows
// that fail otherwise are reported with their number.
class BulkInserter {
 public:
  // Bytes of samples (payload and bookkeeping) that may wait in the queue before HasRoom says
  // no. The batch being written meanwhile holds at most as much again.
  static constexpr uint64_t kDefaultQueueLimitBytes = 32ull << 20;

  BulkInserter() = default;
  // Stops (writing what is queued) when it was started.
  ~BulkInserter();
  BulkInserter(const BulkInserter &) = delete;
  BulkInserter &operator=(const BulkInserter &) = delete;

  // Starts the worker on `connection` (borrowed: it must outlive the inserter) the first time;
  // later calls do nothing. True.
  bool Start(sqlite::Connection &connection);
  // True once Start has been called, also after Stop.
  bool IsEnabled() const { return enabled_; }
  // Queues a sample for the worker; never waits. True; false when the inserter has failed (the
  // sample is counted lost). Producers keep the queue near its limit by asking HasRoom first.
  bool EnqueueData(RecordedData &&data);
  // The same for several samples at once (one lock for all); empties `samples`.
  void EnqueueBatch(std::vector<RecordedData> &samples);
  // Whether the queue is below its limit (always, once the worker has stopped). When it is not,
  // the room handler is called once the worker has taken the queue, on the worker's thread and
  // without the inserter's locks: a producer that found no room keeps its samples where they are
  // (a DDS reader) and takes them when told.
  bool HasRoom();
  void SetRoomHandler(std::function<void()> handler);
  // A row of the file's own tables (a topic, a writer) or a change to one: a statement and the
  // values of its parameters ?1, ?2, ... (none: NULL). The worker writes the changes handed
  // over before the samples handed over after them, in the same transaction or an earlier one,
  // and hands them on to the next transaction when theirs is rolled back: a sample never
  // outlives the rows it refers to. Threads that must not wait for the file (discovery) hand
  // rows over this way.
  using Value = std::variant<std::monostate, int64_t, std::string>;
  struct RowChange {
    const char *sql;        // a statement literal
    std::vector<Value> values;
    std::string what;       // for the log: "the topic row of T", ...
  };
  // Queues `change` for the worker; never waits for the file. Once the inserter has stopped
  // (or before it starts) the change is written at once on the calling thread. True; false
  // only when it was written at once and failed (logged).
  bool EnqueueRowChange(RowChange change);
  // Where producers take payload buffers; the worker hands each written sample's buffer back.
  PayloadPool &payloads() { return payloads_; }
  // Writes, beside each sample that has a source timestamp, its row of the sample sources table
  // (which must exist). Before Start.
  void SetRecordSources(bool record_sources) { record_sources_ = record_sources; }
  // Splitting a long recording into parts: once the samples written since the last part reach
  // `max_bytes` (of the file's pages in use; 0: no bound) or the part has lasted `max_duration`
  // (zero: no bound), the worker copies the file, whole and consistent, to part_path(n) for the
  // n-th part (1, 2, ...) between two batches, and empties the data and sample sources tables of
  // the file it goes on writing: every sample is in exactly one part. The file itself holds the
  // last part. A part holds at least one sample, and so does the file after a split: a part
  // that is due is closed only when further samples come, which go into the file. A part's name
  // is never one that something has already (a file, a symbolic link): then splitting ends and
  // the file goes on. Any time; the part under way counts from the call.
  struct Split {
    uint64_t max_bytes = 0;
    std::chrono::nanoseconds max_duration{0};
    std::function<std::string(unsigned)> part_path;
  };
  void SetSplit(Split split);
  // Where a part is copied before it takes its name: what a recording killed during a split
  // leaves (with the engine's journal of it, this name and "-journal"), never a part's name.
  static std::string PartialPath(const std::string &part_path) { return part_path + "-partial"; }
  // The parts written so far, in order.
  std::vector<std::string> Parts() const;
  // Ends the worker and writes what is still queued on the calling thread.
  void Stop();

  // Changes the queue limit (bytes); 0 means no limit.
  void SetQueueLimit(uint64_t bytes);
  // Commits every batch as soon as it is written instead of keeping the transaction open while
  // samples keep coming: for a file whose commits do not wait for the disk (a write-ahead log
  // without full syncs), so that a crash loses at most the batch being written.
  // Commits once the open transaction is `span` old, also when the worker has caught up (zero:
  // when it has caught up, or after a second of samples that keep coming). A commit with the
  // rollback journal syncs the disk: grouped, a slow stream costs a few syncs a second, and a
  // crash loses at most the last span.
  void SetCommitSpan(std::chrono::milliseconds span) { commit_span_ms_ = span.count(); }
  // The size the file has with everything committed so far (a write-ahead log's pages taken
  // in): what a status shows, not the file and its log on the disk meanwhile.
  uint64_t FileBytes() const { return file_bytes_.load(); }
  // Notes the file's size now (after each commit; and after writes of others on the connection).
  void NoteFileBytes();

  // What became of the samples handed over so far, per topic id: committed to the file, or lost
  // (a write the engine refused, or handed over after the inserter failed).
  struct Counts {
    uint64_t stored = 0;
    uint64_t lost = 0;
  };
  std::map<uint32_t, Counts> CountsByTopic() const;
  // Set once a write fails in a way that further writes would fail too (a full disk, an I/O
  // error, a file that takes no transaction, or any failure that keeps coming): the engine's
  // message; from then on samples are counted lost, not queued.
  std::optional<std::string> Failure() const;

 private:
  void ProcBulkInsert();
  // Swaps the queue into `batch` (empty), which makes room for the producers, and adds the
  // queued row changes to pending_changes_.
  void TakeQueue(std::vector<RecordedData> &batch);
  // Writes the pending row changes into the open transaction (the caller holds the connection's
  // lock); a change the engine refuses is logged and dropped. False when the transaction was
  // rolled back meanwhile (what it held is pending again).
  bool WriteRowChanges();
  sqlite::Status WriteRowChange(const RowChange &change);
  // Writes `batch` (at least one sample) into the open transaction, opening one when none is,
  // as many statements as the engine's bound-parameter limit requires, then empties it. Rows
  // that cannot be written are reported with their number and the engine's message.
  void WriteBatch(std::vector<RecordedData> &batch);
  // Commits the open transaction, if any; reports the rows lost when that fails.
  void Commit();
  // Counts the rows of batch[first, first + rows) as written into the open transaction.
  void CountUncommitted(const std::vector<RecordedData> &batch, size_t first, size_t rows);
  // The open transaction's rows are lost (rolled back); and the rows of batch[first, end).
  static constexpr size_t kToTheEnd = static_cast<size_t>(-1);
  void CountLost(const std::vector<RecordedData> &batch, size_t first, size_t rows = kToTheEnd);
  void LoseUncommitted();
  // Takes note of a failure that further writes would meet too.
  void NoteFailure(const sqlite::Status &status);
  void NoteFailure(int code, const std::string &message);
  // Writes the sample sources of batch[first, first + rows), which the last data statement
  // wrote; true when they were written (or none has a source), else *error says why.
  bool WriteSources(const std::vector<RecordedData> &batch, size_t first, size_t rows, sqlite::Status *error);
  // Whether the current part is due to be closed; and closing it (outside any transaction).
  bool PartIsDue();
  // The file's pages, free pages and page size (the log's pages included); none when the engine
  // cannot tell.
  struct PageFigures {
    int64_t pages = 0;
    int64_t free_pages = 0;
    int64_t page_size = 0;
  };
  std::optional<PageFigures> ReadPageFigures();
  void ClosePart();
  // Writes `batch` and commits it.
  void InsertToTable(std::vector<RecordedData> &batch);
  // The statement for `rows` rows (a power of two), made when missing; null when it cannot be
  // made, with the engine's message in *error.
  sqlite::Statement *StatementFor(size_t rows, std::string *error);
  // Binds rows [first, first + rows) of batch to statement, steps it and resets it; whether the
  // rows were written, else *error has the engine's message.
  bool WriteRows(sqlite::Statement &statement, const std::vector<RecordedData> &batch, size_t first, size_t rows,
                 sqlite::Status *error);
  // Runs a step of the transaction's frame (its Begin or Commit), waiting out locks that other
  // connections hold; true when it ran, else *error has the engine's message.
  bool RunWaitingForLocks(const std::function<sqlite::Status()> &step, size_t rows, std::string *error,
                          sqlite::Status *failed = nullptr);

  std::atomic<bool> running_{false};  // the worker keeps going while set
  PayloadPool payloads_;
  bool enabled_ = false;              // set by the first Start, never cleared
  sqlite::Connection *connection_ = nullptr;  // the database's connection, not owned
  std::mutex queue_mutex_;            // guards queue_, queued_bytes_ and queue_limit_bytes_
  std::mutex wait_mutex_;             // held by the worker only while it waits for work
  std::condition_variable wake_up_;   // wakes the waiting worker
  bool starved_ = false;              // under queue_mutex_: HasRoom said no since the last take
  std::function<void()> room_handler_;  // set before Start
  bool record_sources_ = false;
  std::vector<sqlite::Statement> source_statements_;  // as batch_statements_, for sample sources
  Split split_;                          // under parts_mutex_
  std::chrono::steady_clock::time_point part_begun_;  // under parts_mutex_
  uint64_t part_rows_ = 0;  // the worker's: samples committed since the part began
  std::chrono::steady_clock::time_point size_looked_at_;
  mutable std::mutex parts_mutex_;
  std::vector<std::string> parts_;
  // The batch statements are used by the worker, and by Stop only after the worker has been
  // joined. A batch is written as statements of power-of-two sizes (the largest first), each
  // prepared once and kept: preparing a statement of many rows costs about as much as running
  // it. [k] carries 2^k rows; empty until first used.
  std::vector<sqlite::Statement> batch_statements_;
  size_t max_rows_ = 1;  // rows of the largest statement (a power of two); set by Start
  uint64_t max_payload_bytes_ = 0;  // the largest value the connection stores; set by Start
  // The transaction the worker writes into (the worker's, and Stop's after the join); made by
  // Start. While samples keep coming it spans several batches, up to a time limit: a commit
  // waits for the disk, and one per batch would bound the throughput by the queue limit.
  std::optional<sqlite::Transaction> transaction_;
  size_t uncommitted_rows_ = 0;
  std::atomic<int64_t> commit_span_ms_{0};
  // The file's size once everything committed is in it (pages times page size, the log's
  // pages included), noted after each commit.
  std::atomic<uint64_t> file_bytes_{0};
  std::chrono::steady_clock::time_point transaction_begun_;
  // The open transaction's rows per topic (the worker's); the counts (under counts_mutex_).
  std::map<uint32_t, uint64_t> uncommitted_by_topic_;
  mutable std::mutex counts_mutex_;
  std::map<uint32_t, Counts> counts_;
  std::optional<std::string> failure_;
  std::atomic<bool> failed_{false};
  int failures_in_a_row_ = 0;  // the worker's: failed writes since the last one that worked
  std::vector<RecordedData> queue_;
  // Row changes: handed over (under queue_mutex_), taken but not yet written, written into the
  // open transaction (the worker's).
  std::vector<RowChange> queued_changes_;
  bool accepting_ = false;  // under queue_mutex_: from Start until Stop takes the queue for the last time
  std::vector<RowChange> pending_changes_;
  std::vector<RowChange> uncommitted_changes_;
  uint64_t queued_bytes_ = 0;         // bytes of the samples in the queue
  uint64_t queue_limit_bytes_ = kDefaultQueueLimitBytes;
  std::thread worker_;
};

}  // namespace rnr::core

#endif
