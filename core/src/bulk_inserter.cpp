#include "rnr/bulk_inserter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "background_priority.h"
#include "rnr/logging.h"

namespace rnr::core {

namespace {

// A wake-up comes only when this many samples wait; fewer are taken at the next look.
constexpr size_t kNotifyQueueSize = 256;
// How long the idle worker waits before it looks at the queue again.
constexpr auto kIdleWait = std::chrono::milliseconds(30);
// Between attempts on a table that another statement of this process has locked (the engine
// does not wait on such locks by itself).
constexpr auto kLockedRetryWait = std::chrono::milliseconds(10);
// How often the worker looks at the file's size when parts have a size bound.
constexpr auto kSizeLookInterval = std::chrono::milliseconds(100);
// Longest time a transaction stays open while samples keep coming.
constexpr auto kTransactionSpan = std::chrono::seconds(1);
// Once stopping, how long a batch may wait for a lock that another connection holds before it
// is given up; while recording it waits for as long as the lock is held.
constexpr auto kStopLockPatience = std::chrono::seconds(30);
// Failures of one kind after another, with nothing written in between, after which a failure
// that is not known to last is taken to last.
constexpr int kFailuresInARow = 3;
// Each row binds three parameters.
constexpr int kParametersPerRow = 3;
// Rows of the largest statement, whatever the engine allows. All statements of a batch share one
// transaction, so larger ones would only take more memory (about 300 bytes a row while
// prepared) and time to prepare.
constexpr size_t kRowsPerStatementCap = 1024;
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

// Says that `rows` samples are lost, and why; without samples, that the file took no write.
void LogLost(size_t rows, const std::string &why) {
  if (rows == 0) {
    RNR_LOG(4, "Database Cannot write into the record file: %s", why.c_str());
  } else {
    RNR_LOG(4, "Database Cannot write %zu samples, they are lost: %s", rows, why.c_str());
  }
}

std::string BatchSql(const char *head, size_t rows) {
  static const char kRow[] = " (?, ?, ?),";
  const std::string_view kHead = head;
  std::string sql;
  sql.reserve(kHead.size() + rows * (sizeof kRow - 1));
  sql += kHead;
  for (size_t i = 0; i < rows; ++i) sql += kRow;
  sql.pop_back();  // the final comma
  return sql;
}

}  // namespace

BulkInserter::~BulkInserter() { Stop(); }

bool BulkInserter::Start(sqlite::Connection &connection) {
  if (enabled_) return true;
  connection_ = &connection;
  const int parameters = sqlite3_limit(connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  const size_t rows = static_cast<size_t>(std::max(parameters, kParametersPerRow)) / kParametersPerRow;
  max_rows_ = BitFloor(std::min(rows, kRowsPerStatementCap));
  max_payload_bytes_ = static_cast<uint64_t>(std::max(sqlite3_limit(connection.handle(), SQLITE_LIMIT_LENGTH, -1), 0));
  batch_statements_.resize(Log2(max_rows_) + 1);
  source_statements_.resize(Log2(max_rows_) + 1);
  transaction_.emplace(connection);
  enabled_ = true;
  running_ = true;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    accepting_ = true;
  }
  worker_ = std::thread(&BulkInserter::ProcBulkInsert, this);
  payloads_.StockAhead();
  return true;
}

bool BulkInserter::EnqueueData(RecordedData &&data) {
  if (failed_.load()) {
    std::lock_guard<std::mutex> lock(counts_mutex_);
    ++counts_[data.topic_id].lost;
    return false;
  }
  size_t queued;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queued_bytes_ += data.size + kSampleOverhead;
    queue_.push_back(std::move(data));
    queued = queue_.size();
  }
  if (queued >= kNotifyQueueSize) wake_up_.notify_one();
  return true;
}

void BulkInserter::EnqueueBatch(std::vector<RecordedData> &samples) {
  if (samples.empty()) return;
  if (failed_.load()) {
    std::lock_guard<std::mutex> lock(counts_mutex_);
    for (const RecordedData &d : samples) ++counts_[d.topic_id].lost;
    payloads_.GiveBack(samples);
    samples.clear();
    return;
  }
  size_t queued;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    for (RecordedData &d : samples) {
      queued_bytes_ += d.size + kSampleOverhead;
      queue_.push_back(std::move(d));
    }
    queued = queue_.size();
  }
  samples.clear();
  if (queued >= kNotifyQueueSize) wake_up_.notify_one();
}

bool BulkInserter::HasRoom() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_limit_bytes_ == 0 || queued_bytes_ < queue_limit_bytes_ || !running_) return true;
    starved_ = true;
  }
  wake_up_.notify_one();
  return false;
}

void BulkInserter::SetRoomHandler(std::function<void()> handler) { room_handler_ = std::move(handler); }

void BulkInserter::SetQueueLimit(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_limit_bytes_ = bytes;
}

bool BulkInserter::EnqueueRowChange(RowChange change) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (accepting_) {
      queued_changes_.push_back(std::move(change));
      wake_up_.notify_one();
      return true;
    }
  }
  sqlite::ConnectionLock lock(*connection_);
  const sqlite::Status status = WriteRowChange(change);
  if (!status.ok()) RNR_LOG(4, "Database Cannot write %s: %s", change.what.c_str(), status.Text().c_str());
  return status.ok();
}

sqlite::Status BulkInserter::WriteRowChange(const RowChange &change) {
  sqlite::Statement statement;
  sqlite::Status status = statement.Prepare(*connection_, change.sql, change.what);
  if (!status.ok()) return status;
  for (size_t i = 0; i < change.values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const Value &value = change.values[i];
    if (const auto *number = std::get_if<int64_t>(&value)) {
      statement.BindInt64(index, *number);
    } else if (const auto *text = std::get_if<std::string>(&value)) {
      statement.BindText(index, *text);
    } else {
      statement.BindNull(index);
    }
  }
  if (statement.Step() != sqlite::StepResult::kDone) return statement.status();
  return sqlite::Status();
}

bool BulkInserter::WriteRowChanges() {
  for (RowChange &change : pending_changes_) {
    const sqlite::Status status = WriteRowChange(change);
    if (!transaction_->IsOpen()) {
      // The engine rolled the transaction back (a full disk, say): its rows come again.
      NoteFailure(status);
      return false;
    }
    if (status.ok()) {
      uncommitted_changes_.push_back(std::move(change));
    } else {
      RNR_LOG(4, "Database Cannot write %s: %s", change.what.c_str(), status.Text().c_str());
    }
  }
  pending_changes_.clear();
  return true;
}

void BulkInserter::TakeQueue(std::vector<RecordedData> &batch) {
  bool starved;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    batch.swap(queue_);
    // Taken with the samples: every row a sample of the batch refers to is among them or was
    // taken before.
    for (RowChange &change : queued_changes_) pending_changes_.push_back(std::move(change));
    queued_changes_.clear();
    queued_bytes_ = 0;
    starved = std::exchange(starved_, false);
  }
  // Producers that found no room fill the queue again while the worker writes what it took.
  if (starved && room_handler_) room_handler_();
}

void BulkInserter::ProcBulkInsert() {
  LowerThisThreadsPriority();
  std::vector<RecordedData> batch;
  while (running_) {
    TakeQueue(batch);
    const int64_t span_ms = commit_span_ms_.load();
    const bool span_over = std::chrono::steady_clock::now() - transaction_begun_ >=
                           (span_ms > 0 ? std::chrono::milliseconds(span_ms) : kTransactionSpan);
    if (batch.empty() && pending_changes_.empty()) {
      if (transaction_->begun() && (span_ms == 0 || span_over)) {
        Commit();  // caught up: what was written becomes durable now
        continue;
      }
      std::unique_lock<std::mutex> wait(wait_mutex_);
      wake_up_.wait_for(wait, kIdleWait);
      continue;
    }
    // A part that is due is closed when the next samples come, not as soon as it is due: the
    // file then holds at least those samples, so the recording never ends on an empty part
    // when the traffic stops after a split.
    if (!batch.empty() && PartIsDue()) {
      Commit();
      if (!transaction_->begun()) ClosePart();
    }
    WriteBatch(batch);
    if (span_over) Commit();
  }
  Commit();
}

void BulkInserter::SetSplit(Split split) {
  std::lock_guard<std::mutex> lock(parts_mutex_);
  split_ = std::move(split);
  part_begun_ = std::chrono::steady_clock::now();
}

bool BulkInserter::PartIsDue() {
  uint64_t max_bytes;
  {
    std::lock_guard<std::mutex> lock(parts_mutex_);
    // A part holds at least one sample: with none since the last part, the file is not copied.
    if (!split_.part_path || failed_.load() || part_rows_ == 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (split_.max_duration.count() > 0 && now - part_begun_ >= split_.max_duration) return true;
    max_bytes = split_.max_bytes;
  }
  const auto now = std::chrono::steady_clock::now();
  if (max_bytes == 0 || now - size_looked_at_ < kSizeLookInterval) return false;
  size_looked_at_ = now;
  const std::optional<PageFigures> figures = ReadPageFigures();
  return figures && static_cast<uint64_t>((figures->pages - figures->free_pages) * figures->page_size) >= max_bytes;
}

std::optional<BulkInserter::PageFigures> BulkInserter::ReadPageFigures() {
  sqlite::ConnectionLock lock(*connection_);
  PageFigures figures;
  for (auto [pragma, value] : {std::pair{"PRAGMA page_count", &figures.pages},
                               std::pair{"PRAGMA freelist_count", &figures.free_pages},
                               std::pair{"PRAGMA page_size", &figures.page_size}}) {
    sqlite::Statement statement;
    if (!statement.Prepare(*connection_, pragma, "the file's size").ok() ||
        statement.Step() != sqlite::StepResult::kRow) {
      return std::nullopt;
    }
    *value = statement.ColumnInt64(0);
  }
  return figures;
}

void BulkInserter::ClosePart() {
  unsigned number;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(parts_mutex_);
    if (!split_.part_path) return;
    number = static_cast<unsigned>(parts_.size()) + 1;
    path = split_.part_path(number);
  }
  const std::string db_path = sqlite3_db_filename(connection_->handle(), "main");
  auto give_up = [&](const std::string &why) {
    RNR_LOG(4, "Database Cannot save part %u of the recording as %s (%s); the recording goes on in %s", number,
            path.c_str(), why.c_str(), db_path.c_str());
    std::lock_guard<std::mutex> parts_lock(parts_mutex_);
    split_.part_path = nullptr;  // no further parts: what comes stays in the file
  };
  // The engine copies the part under a name of its own beside it, and the copy takes the part's
  // name only once it is whole: a recording killed meanwhile leaves no part cut short under a
  // part's name, only that file (which the next recording of the same name removes). Both names
  // are taken as new ones: never a file of someone else's, never where a symbolic link points.
  const std::string partial = PartialPath(path);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return give_up("something of that name is there already");
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return give_up(errno == EEXIST ? "something named " + partial + " is there already" : std::strerror(errno));
  }
  close(fd);
  sqlite::ConnectionLock lock(*connection_);
  // A copy of the file as it is (the log included), made by the engine into the empty file.
  sqlite::Statement copy;
  sqlite::Status status = copy.Prepare(*connection_, "VACUUM INTO ?", "copying the part");
  if (status.ok()) {
    copy.BindText(1, partial);
    if (copy.Step() != sqlite::StepResult::kDone) status = copy.status();
  }
  copy = sqlite::Statement();
  if (!status.ok()) {
    // What the copy left (nothing, or part of a file, on a full disk) goes.
    std::remove(partial.c_str());
    return give_up(status.Text());
  }
  // Never over something that took the name meanwhile; a hard link where the file system has
  // no such rename.
  int renamed = renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    renamed = link(partial.c_str(), path.c_str());
    if (renamed == 0) std::remove(partial.c_str());
  }
  if (renamed != 0) {
    const std::string why = errno == EEXIST ? "something of that name is there already" : std::strerror(errno);
    std::remove(partial.c_str());
    return give_up(why);
  }
  status = connection_->Exec(record_sources_ ? "BEGIN; DELETE FROM data; DELETE FROM rnr_sample_sources; COMMIT"
                                             : "BEGIN; DELETE FROM data; COMMIT",
                             "emptying the file for the next part");
  if (!status.ok()) {
    connection_->Exec("ROLLBACK", "giving up emptying the file");
    // The copy would repeat samples that the file keeps: it goes, and so do further parts.
    std::remove(path.c_str());
    RNR_LOG(4, "Database Cannot empty the file for part %u of the recording (%s); the recording goes on in %s", number,
            status.Text().c_str(), sqlite3_db_filename(connection_->handle(), "main"));
    std::lock_guard<std::mutex> parts_lock(parts_mutex_);
    split_.part_path = nullptr;
    return;
  }
  RNR_LOG(2, "Database Part %u of the recording saved as %s", number, path.c_str());
  std::lock_guard<std::mutex> parts_lock(parts_mutex_);
  parts_.push_back(path);
  part_begun_ = std::chrono::steady_clock::now();
  part_rows_ = 0;
}

std::vector<std::string> BulkInserter::Parts() const {
  std::lock_guard<std::mutex> lock(parts_mutex_);
  return parts_;
}

void BulkInserter::Stop() {
  if (!enabled_) return;
  running_ = false;
  wake_up_.notify_all();
  if (worker_.joinable()) worker_.join();

  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    accepting_ = false;  // row changes from now on are written by whoever hands them over
  }
  std::vector<RecordedData> rest;
  TakeQueue(rest);
  if (!rest.empty() || !pending_changes_.empty()) InsertToTable(rest);
  if (pending_changes_.size() == 1) {
    RNR_LOG(4, "Database Cannot write %s: the record file could not be written", pending_changes_[0].what.c_str());
  } else if (!pending_changes_.empty()) {
    RNR_LOG(4, "Database Cannot write %s and %zu more rows of topics and writers: the record file could not be written",
            pending_changes_[0].what.c_str(), pending_changes_.size() - 1);
  }
  pending_changes_.clear();
  // Nothing of the inserter keeps the connection busy any more; a later batch prepares anew.
  for (sqlite::Statement &statement : batch_statements_) statement = sqlite::Statement();
  for (sqlite::Statement &statement : source_statements_) statement = sqlite::Statement();
}

sqlite::Statement *BulkInserter::StatementFor(size_t rows, std::string *error) {
  sqlite::Statement &slot = batch_statements_[Log2(rows)];
  if (slot.is_prepared()) return &slot;
  const sqlite::Status status =
      slot.Prepare(*connection_, BatchSql("INSERT INTO data (topic_id, timestamp, serialized_data) VALUES", rows),
                   "the batch insert of samples");
  if (status.ok()) return &slot;
  *error = status.message;
  return nullptr;
}

void BulkInserter::InsertToTable(std::vector<RecordedData> &batch) {
  WriteBatch(batch);
  Commit();
}

void BulkInserter::WriteBatch(std::vector<RecordedData> &batch) {
  if (failed_.load()) {
    CountLost(batch, 0);
    payloads_.GiveBack(batch);
    batch.clear();
    return;
  }
  {
    sqlite::ConnectionLock lock(*connection_);
    std::string error;
    auto begin = [this] { return transaction_->Begin(); };
    // The pending row changes go first into the open transaction: the samples refer to them.
    // When the engine rolls it back meanwhile, what it held is lost (the changes come again).
    auto write_row_changes = [&] {
      if (WriteRowChanges()) return true;
      error = "the transaction was rolled back while writing the rows of topics and writers";
      transaction_->Rollback();
      LoseUncommitted();
      return false;
    };
    auto begin_with_rows = [&](size_t rows) {
      sqlite::Status failed;
      if (!RunWaitingForLocks(begin, rows, &error, &failed)) {
        // A file that takes no transaction at all (a read-only log index, say) fails every
        // batch the same way.
        NoteFailure(failed);
        return false;
      }
      transaction_begun_ = std::chrono::steady_clock::now();
      return write_row_changes();
    };
    if (transaction_->begun() && !transaction_->IsOpen()) {
      // Another thread's statement made the engine roll the transaction back.
      LogLost(uncommitted_rows_, "the transaction was rolled back");
      transaction_->Rollback();
      LoseUncommitted();
    }
    if (!transaction_->begun()) {
      uncommitted_rows_ = 0;
      if (!begin_with_rows(batch.size())) {
        if (!batch.empty()) {
          LogLost(batch.size(), error);
        }
        CountLost(batch, 0);
      }
    } else if (!pending_changes_.empty()) {
      const size_t uncommitted = uncommitted_rows_;
      if (!write_row_changes()) {
        LogLost(uncommitted + batch.size(), error);
        CountLost(batch, 0);
      }
    }
    for (size_t first = 0; transaction_->begun() && first < batch.size();) {
      const size_t rows = BitFloor(std::min(max_rows_, batch.size() - first));
      sqlite::Statement *statement = StatementFor(rows, &error);
      if (statement == nullptr) {
        RNR_LOG(4, "Cannnot create stmt");
        RNR_LOG(4, "Database Lost %zu samples: %s", batch.size() - first, error.c_str());
        CountLost(batch, first);
        // The worker ends; what comes later waits in the queue for Stop.
        running_ = false;
        break;
      }
      sqlite::Status failed;
      if (WriteRows(*statement, batch, first, rows, &failed) && WriteSources(batch, first, rows, &failed)) {
        failures_in_a_row_ = 0;
        uncommitted_rows_ += rows;
        CountUncommitted(batch, first, rows);
      } else {
        error = failed.message;
        NoteFailure(failed);
        if (!transaction_->IsOpen()) {
          // The engine rolled the whole transaction back (a full disk, say).
          LogLost(uncommitted_rows_ + rows, error);
          transaction_->Rollback();
          LoseUncommitted();
          uncommitted_rows_ = 0;
        } else {
          LogLost(rows, error);
        }
        CountLost(batch, first, rows);
        if (failed_.load()) {
          // Further writes would fail the same way: the rest of the batch is counted, not tried.
          CountLost(batch, first + rows);
          break;
        }
        const size_t rest = batch.size() - first - rows;
        if (!transaction_->begun() && rest > 0 && !begin_with_rows(rest)) {
          LogLost(rest, error);
          CountLost(batch, first + rows);
          break;
        }
      }
      first += rows;
    }
  }
  // The payloads go back to the pool for the samples that come next; the vector keeps its
  // storage for the next swap.
  payloads_.GiveBack(batch);
  batch.clear();
}

void BulkInserter::Commit() {
  if (!transaction_ || !transaction_->begun()) return;
  sqlite::ConnectionLock lock(*connection_);
  std::string error;
  sqlite::Status failed;
  if (!RunWaitingForLocks([this] { return transaction_->Commit(); }, uncommitted_rows_, &error, &failed)) {
    LogLost(uncommitted_rows_, error);
    NoteFailure(failed);
    transaction_->Rollback();
    LoseUncommitted();
  } else {
    failures_in_a_row_ = 0;
    part_rows_ += uncommitted_rows_;
    NoteFileBytes();
    uncommitted_changes_.clear();
    std::lock_guard<std::mutex> lock(counts_mutex_);
    for (const auto &[topic_id, rows] : uncommitted_by_topic_) counts_[topic_id].stored += rows;
  }
  uncommitted_by_topic_.clear();
  uncommitted_rows_ = 0;
}

void BulkInserter::NoteFileBytes() {
  if (connection_ == nullptr) return;
  if (const std::optional<PageFigures> figures = ReadPageFigures()) {
    file_bytes_.store(static_cast<uint64_t>(figures->pages) * static_cast<uint64_t>(figures->page_size));
  }
}

void BulkInserter::CountUncommitted(const std::vector<RecordedData> &batch, size_t first, size_t rows) {
  for (size_t i = first; i < first + rows; ++i) ++uncommitted_by_topic_[batch[i].topic_id];
}

void BulkInserter::CountLost(const std::vector<RecordedData> &batch, size_t first, size_t rows) {
  std::lock_guard<std::mutex> lock(counts_mutex_);
  const size_t end = std::min(batch.size(), rows == kToTheEnd ? batch.size() : first + rows);
  for (size_t i = first; i < end; ++i) ++counts_[batch[i].topic_id].lost;
}

void BulkInserter::LoseUncommitted() {
  // The rows of topics and writers are written again with the next transaction.
  pending_changes_.insert(pending_changes_.begin(), std::make_move_iterator(uncommitted_changes_.begin()),
                          std::make_move_iterator(uncommitted_changes_.end()));
  uncommitted_changes_.clear();
  std::lock_guard<std::mutex> lock(counts_mutex_);
  for (const auto &[topic_id, rows] : uncommitted_by_topic_) counts_[topic_id].lost += rows;
  uncommitted_by_topic_.clear();
}

void BulkInserter::NoteFailure(const sqlite::Status &status) {
  if (status.ok()) return;
  switch (status.primary_code()) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      break;
    default:
      // Any other failure that comes again and again, with nothing written in between, is as
      // lasting as those: the recording stops rather than lose every sample one batch at a time.
      if (++failures_in_a_row_ < kFailuresInARow) return;
      break;
  }
  std::lock_guard<std::mutex> lock(counts_mutex_);
  if (!failure_) failure_ = status.message.empty() ? std::string(sqlite3_errstr(status.code)) : status.message;
  failed_.store(true);
}

std::map<uint32_t, BulkInserter::Counts> BulkInserter::CountsByTopic() const {
  std::lock_guard<std::mutex> lock(counts_mutex_);
  return counts_;
}

std::optional<std::string> BulkInserter::Failure() const {
  std::lock_guard<std::mutex> lock(counts_mutex_);
  return failure_;
}

bool BulkInserter::WriteRows(sqlite::Statement &statement, const std::vector<RecordedData> &batch, size_t first,
                             size_t rows, sqlite::Status *error) {
  // Each statement inserts a fixed number of rows, and every parameter is bound again before
  // its next step.
  sqlite::ScopedRewind rewind(statement);
  for (size_t i = 0; i < rows; ++i) {
    const RecordedData &d = batch[first + i];
    const int p = static_cast<int>(i) * kParametersPerRow;
    statement.BindInt64(p + 1, d.topic_id).BindInt64(p + 2, d.timestamp);
    if (d.size > max_payload_bytes_) {
      // The engine would refuse the value, and with it the statement's other rows.
      RNR_LOG(4, "Database Cannot store a sample of %llu bytes of topic %u, it is stored empty: %s",
              static_cast<unsigned long long>(d.size), d.topic_id, sqlite3_errstr(SQLITE_TOOBIG));
      statement.BindNull(p + 3);
    } else {
      // The payloads outlive the step, so the engine need not copy them.
      statement.BindBlob(p + 3, d.payload.get(), d.size);
    }
  }
  if (statement.Step() == sqlite::StepResult::kDone) return true;
  *error = statement.status();
  return false;
}

bool BulkInserter::WriteSources(const std::vector<RecordedData> &batch, size_t first, size_t rows,
                                 sqlite::Status *error) {
  if (!record_sources_) return true;
  // The statement gave its rows consecutive ids, the last of them last.
  const int64_t first_id = sqlite3_last_insert_rowid(connection_->handle()) - static_cast<int64_t>(rows) + 1;
  std::vector<size_t> sourced;
  for (size_t i = 0; i < rows; ++i) {
    if (batch[first + i].source_timestamp >= 0) sourced.push_back(i);
  }
  for (size_t done = 0; done < sourced.size();) {
    const size_t n = BitFloor(std::min(max_rows_, sourced.size() - done));
    sqlite::Statement &statement = source_statements_[Log2(n)];
    if (!statement.is_prepared()) {
      const sqlite::Status status = statement.Prepare(
          *connection_, BatchSql("INSERT INTO rnr_sample_sources (data_id, writer_id, source_timestamp) VALUES", n),
          "the batch insert of sample sources");
      if (!status.ok()) {
        *error = status;
        return false;
      }
    }
    sqlite::ScopedRewind rewind(statement);
    for (size_t j = 0; j < n; ++j) {
      const size_t i = sourced[done + j];
      const RecordedData &d = batch[first + i];
      const int p = static_cast<int>(j) * kParametersPerRow;
      statement.BindInt64(p + 1, first_id + static_cast<int64_t>(i))
          .BindInt64(p + 2, d.writer_id)
          .BindInt64(p + 3, d.source_timestamp);
    }
    if (statement.Step() != sqlite::StepResult::kDone) {
      *error = statement.status();
      return false;
    }
    done += n;
  }
  return true;
}

bool BulkInserter::RunWaitingForLocks(const std::function<sqlite::Status()> &step, size_t rows, std::string *error,
                                      sqlite::Status *failed) {
  bool warned = false;
  auto give_up_at = std::chrono::steady_clock::time_point::max();
  for (;;) {
    const sqlite::Status status = step();
    if (status.ok()) {
      if (warned) RNR_LOG(2, "Database The record file is free again; %zu samples written", rows);
      return true;
    }
    *error = status.message;
    if (failed != nullptr) *failed = status;
    const int code = status.primary_code();
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) return false;
    // SQLITE_BUSY comes after the engine has waited out its busy timeout; BEGIN and COMMIT can
    // be run again as they are.
    if (!running_ && give_up_at == std::chrono::steady_clock::time_point::max()) {
      give_up_at = std::chrono::steady_clock::now() + kStopLockPatience;
    }
    if (std::chrono::steady_clock::now() >= give_up_at) return false;
    if (!warned) {
      RNR_LOG(3, "Database The record file is locked by another connection (%s); waiting to write %zu samples",
              error->c_str(), rows);
      warned = true;
    }
    if (code == SQLITE_LOCKED) {
      std::unique_lock<std::mutex> wait(wait_mutex_);
      wake_up_.wait_for(wait, kLockedRetryWait);
    }
  }
}

}  // namespace rnr::core
