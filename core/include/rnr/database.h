// The record file: one SQLite database with the tables topics, writers and data.
#ifndef RNR_CORE_DATABASE_H
#define RNR_CORE_DATABASE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rnr/bulk_inserter.h"
#include "rnr/database_stream.h"
#include "rnr/entity_info.h"
#include "rnr/sqlite.h"
#include "rnr/topic_info.h"

namespace rnr::core {

class DiskReserve;
class WalCheckpointer;

// Owns the connection to one record file and a prepared statement per operation. Failures are
// logged at level 4 and reported by the result (false, 0 for "no id", 0xFFFFFFFF for "no
// count"). Every operation but Open requires a successful Open. The recorder's callback threads
// and the bulk inserter's worker use one Database at the same time (SQLite's serialized mode).
class Database {
 public:
  Database();
  // The bulk inserter writes what it still holds, the write-ahead log goes back into the file,
  // then the statements and the connection go.
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;
  Database(Database &&) = delete;
  Database &operator=(Database &&) = delete;

  // Opens or creates the file, creates the tables that are missing (existing rows stay) and
  // prepares the statements. Called once. On failure the object keeps what it got so far;
  // destroy it.
  bool Open(const std::string &path);
  // The new topics._id, 0 on failure (among others when the pair is already stored).
  uint32_t InsertTopic(const std::string &topic_name, const std::string &type_name);
  // Stores the metastring and key flag of the topic with t's pair of names. True when the
  // update ran, also when no row has that pair.
  bool UpdateTopic(const TopicInfo &t);
  // The new writers._id, 0 on failure (among others when the GUID is already stored).
  uint32_t InsertEntityInfo(const EntityInfo &e);
  // The same three without waiting for the file, for threads that must not (discovery): the row
  // goes to the bulk inserter (BulkInserter::EnqueueRowChange), which writes it before the
  // samples handed over after it. The new row's id is chosen here, above every id the file has
  // used, so that samples refer to it at once; 0 when the pair of names or the GUID has a row
  // of this file already (for a writer: that row's id, its row stays as it is). Not to be mixed
  // with InsertTopic and InsertEntityInfo on one Database.
  uint32_t QueueTopic(const std::string &topic_name, const std::string &type_name);
  void QueueTopicUpdate(const TopicInfo &t);
  uint32_t QueueWriter(const EntityInfo &e);
  // Hands the sample to the bulk inserter once that has been started (true); before, writes it
  // at once and returns whether that worked.
  bool InsertData(RecordedData &&d);
  // Hands several samples to the bulk inserter, which must have been started; empties `samples`.
  void InsertDataBatch(std::vector<RecordedData> &samples) { bulk_inserter_.EnqueueBatch(samples); }
  // Number of samples of a topic; 0xFFFFFFFF on failure.
  uint32_t GetDataCount(uint32_t topic_id);
  // All topics rows.
  std::vector<TopicInfo> GetTopics();
  // The QoS of the first writer stored for the topic over the library's default writer QoS
  // (only durability, ownership, ownership strength, deadline, reliability, destination order
  // and liveliness are stored); all-zero GUID. The caller finalizes the returned QoS.
  EntityInfo GetWriterInfo(uint32_t topic_id);
  // Every writers row with the same reading of its QoS, its history and its partitions, in
  // row order; its writers._id in `id`. Empty when the file cannot be read. The caller
  // finalizes each QoS.
  struct WriterRow {
    uint32_t id = 0;
    EntityInfo info;
  };
  std::vector<WriterRow> GetWriters();
  // Starts the bulk inserter on this connection; its result. Keeps room on the disk from now on
  // for the loss counts that a recording stores at its end, should the disk fill up meanwhile.
  bool StartBulkInsertData();
  // Stop the bulk inserter: what it holds is written before they return. One operation, two
  // names.
  void StopBulkInsertData();
  void Stop();
  // Asks the engine to write the connection's dirty cached pages to the file.
  void Flush();
  // What became of the samples handed to the bulk inserter, per topic id; and the failure that
  // stopped it writing, if one did.
  std::map<uint32_t, BulkInserter::Counts> SampleCountsByTopic() const { return bulk_inserter_.CountsByTopic(); }
  std::optional<std::string> WriteFailure() const { return bulk_inserter_.Failure(); }
  // Room in the bulk inserter's queue, and the call when there is room again after none was
  // found (BulkInserter::HasRoom); the queue's limit in bytes (0: none).
  bool HasRoomForData() { return bulk_inserter_.HasRoom(); }
  PayloadPool &payloads() { return bulk_inserter_.payloads(); }
  void SetRoomHandler(std::function<void()> handler) { bulk_inserter_.SetRoomHandler(std::move(handler)); }
  void SetQueueLimit(uint64_t bytes) { bulk_inserter_.SetQueueLimit(bytes); }
  uint64_t FileBytes() const { return bulk_inserter_.FileBytes(); }
  void NoteFileBytes() { bulk_inserter_.NoteFileBytes(); }
  // Splits the recording into parts (BulkInserter::SetSplit); before StartBulkInsertData. The
  // parts written so far.
  void SetSplit(BulkInserter::Split split) { bulk_inserter_.SetSplit(std::move(split)); }
  std::vector<std::string> Parts() const { return bulk_inserter_.Parts(); }
  // Makes the table of sample sources when missing and stores, with each sample the bulk
  // inserter writes, its writer and source timestamp (RecordedData). Before StartBulkInsertData.
  bool RecordSampleSources();
  // Stores the lost-sample count of each topic in the file's table of losses (made when
  // missing; added to a topic's count from an earlier recording), so that a lossy recording
  // can be told from a complete one later. True when it was written.
  bool StoreLostCounts(const std::map<uint32_t, uint64_t> &lost_by_topic);
  // While recording, the file keeps a write-ahead log: storing a topic or a writer then waits
  // for no disk sync on the discovery path, and readers of the file do not block the writer.
  // The log is copied into the file on a thread of its own. False (the rollback journal
  // stays) when the engine refuses it.
  bool BeginWriteAheadLog();
  // While recording, the file keeps its rollback journal: each sample's bytes are written
  // once (pages appended to the file need no journal), commits are grouped by kCommitSpan, and
  // a reader that holds the file meanwhile delays the next commit until it lets go.
  bool BeginRollbackJournal();
  static constexpr std::chrono::milliseconds kCommitSpan{250};
  // Writes the log back into the file and returns to the rollback journal, so that the file is
  // one ordinary SQLite file again that every reader opens, read-only ones included. Stops the
  // bulk inserter first. When another connection holds the file just then, the log stays and
  // the next open for recording or the engine's next checkpoint takes it in; said in the log.
  void EndWriteAheadLog();
  const std::string &GetPath() const { return path_; }
  // A stream over the data table, in storage order. The Database must outlive it.
  DatabaseStream GetDataStream();

 private:
  // Reads where the ids of new topics and writers go on, and the rows the file has.
  bool ReadRowIds();
  // Members go in reverse order: the inserter (its worker joined, its queue written, its
  // statements finalized) first, then the statements, then the connection they were made on.
  std::string path_;
  sqlite::Connection connection_;
  sqlite::Statement update_topic_;
  sqlite::Statement insert_topic_;
  sqlite::Statement insert_writer_;
  sqlite::Statement select_topics_;
  sqlite::Statement count_data_;
  sqlite::Statement insert_data_;
  sqlite::Statement select_writer_qos_;  // prepared by the first GetWriterInfo
  // Where QueueTopic and QueueWriter go on, and the rows they know of (read by Open); guarded
  // by rows_mutex_.
  std::mutex rows_mutex_;
  int64_t last_topic_id_ = 0;
  int64_t last_writer_id_ = 0;
  std::set<std::pair<std::string, std::string>> topic_rows_;
  std::map<std::string, uint32_t> writer_rows_;
  bool write_ahead_log_ = false;
  std::unique_ptr<WalCheckpointer> checkpointer_;  // while the log is kept
  std::unique_ptr<DiskReserve> reserve_;            // from StartBulkInsertData until used
  BulkInserter bulk_inserter_;
};

}  // namespace rnr::core

#endif
