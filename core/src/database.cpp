#include "rnr/database.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>

#include "rnr/guid_text.h"
#include "rnr/logging.h"
#include "rnr/record_file_open.h"
#include "rnr/record_schema.h"
#include "disk_reserve.h"
#include "wal_checkpointer.h"
#include "queltdds/qos.h"
#include "queltdds/types.h"

namespace rnr::core {

namespace {

const char kUpdateTopic[] =
    "UPDATE topics SET metastring = ?, is_with_key = ? WHERE topic_name = ? and type_name = ?";
const char kInsertTopic[] = "INSERT INTO topics (topic_name, type_name) VALUES (?, ?)";
const char kInsertWriter[] = "INSERT INTO writers(guid, topic_id, qos) VALUES(?, ?, ?);";
// The same two with the row's id chosen beforehand (QueueTopic, QueueWriter).
const char kInsertTopicWithId[] = "INSERT INTO topics (_id, topic_name, type_name) VALUES (?1, ?2, ?3)";
const char kInsertWriterWithId[] = "INSERT INTO writers (_id, guid, topic_id, qos) VALUES (?1, ?2, ?3, ?4)";
const char kSelectTopics[] = "SELECT _id, topic_name, type_name, metastring, is_with_key FROM topics";
const char kCountData[] = "SELECT count(_id) FROM data WHERE topic_id = ?";
const char kInsertData[] = "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (?, ?, ?)";

const char kSelectWriterQos[] =
    "\nSELECT\n"
    "\tqos ->> '$.durability.kind' as 'durability',\n"
    "\tqos ->> '$.ownership.kind' as 'ownership',\n"
    "\tqos ->> '$.ownership_strength.value' as ownership_strength,\n"
    "\tqos ->> '$.deadline.period.sec' as deadline_sec,\n"
    "\tqos ->> '$.deadline.period.nanosec' as deadline_nsec,\n"
    "\tqos ->> '$.reliability.kind' as reliability,\n"
    "\tqos ->> '$.destination_order.kind' as destination_order,\n"
    "\tqos ->> '$.liveliness.kind' as liveliness_kind,\n"
    "\tqos ->> '$.liveliness.lease_duration.sec' as liveliness_lease_duration_sec,\n"
    "\tqos ->> '$.liveliness.lease_duration.nsec' as liveliness_lease_duration_nsec\n"
    "FROM\n"
    "\twriters\n"
    "WHERE\n"
    "\ttopic_id = ?\n"
    "LIMIT 1\n";

// Every writer with the same paths as above, its history, and then its partitions.
const char kSelectWriters[] =
    "SELECT qos ->> '$.durability.kind', qos ->> '$.ownership.kind', qos ->> '$.ownership_strength.value', "
    "qos ->> '$.deadline.period.sec', qos ->> '$.deadline.period.nanosec', qos ->> '$.reliability.kind', "
    "qos ->> '$.destination_order.kind', qos ->> '$.liveliness.kind', qos ->> '$.liveliness.lease_duration.sec', "
    "qos ->> '$.liveliness.lease_duration.nsec', qos ->> '$.history.kind', qos ->> '$.history.depth', "
    "_id, topic_id FROM writers ORDER BY _id";
const char kSelectWriterPartitions[] =
    "SELECT w._id, p.value FROM writers AS w, "
    "json_each(CASE WHEN json_valid(w.qos) THEN w.qos ELSE '{}' END, '$.partition.name') AS p "
    "WHERE p.type = 'text' ORDER BY w._id, p.key";

// The QoS text of a writers row: the library's dump of the writer's policies, and the
// partitions of its publisher, which a writer's QoS does not hold.
std::string WriterQosText(const EntityInfo &e) {
  char *dump = dds_DataWriterQos_dump_as_string(&e.qos);
  if (dump == nullptr) return std::string();
  std::string text(dump);
  dds_free(dump);
  const std::size_t close = text.rfind('}');
  if (e.partitions.empty() || close == std::string::npos) return text;
  std::string names;
  for (const std::string &name : e.partitions) {
    if (!names.empty()) names += ',';
    names += '"';
    for (unsigned char c : name) {
      if (c == '"' || c == '\\') {
        names += '\\';
        names += static_cast<char>(c);
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        names += escaped;
      } else {
        names += static_cast<char>(c);
      }
    }
    names += '"';
  }
  const bool empty_object = text.find_first_not_of(" \t\n{", 0) == close;
  text.insert(close, std::string(empty_object ? "" : ",") + "\"partition\":{\"name\":[" + names + "]}");
  return text;
}

// Reads the QoS columns of a writer query from `first` on into qos: a policy the QoS text does
// not hold keeps its default, since a missing duration read as zero would be a deadline or lease
// of no time at all, which the library chases without end.
void ReadWriterQos(const sqlite::Statement &s, int first, bool with_history, dds_DataWriterQos *qos) {
  auto has = [&s, first](std::initializer_list<int> columns) {
    for (int column : columns) {
      if (s.IsNull(first + column)) return false;
    }
    return true;
  };
  auto at = [&s, first](int column) { return s.ColumnInt(first + column); };
  if (has({0})) qos->durability.kind = static_cast<dds_DurabilityQosPolicyKind>(at(0));
  if (has({1})) qos->ownership.kind = static_cast<dds_OwnershipQosPolicyKind>(at(1));
  if (has({2})) qos->ownership_strength.value = at(2);
  if (has({3, 4})) {
    qos->deadline.period.sec = at(3);
    qos->deadline.period.nanosec = static_cast<uint32_t>(at(4));
  }
  if (has({5})) qos->reliability.kind = static_cast<dds_ReliabilityQosPolicyKind>(at(5));
  if (has({6})) qos->destination_order.kind = static_cast<dds_DestinationOrderQosPolicyKind>(at(6));
  if (has({7})) qos->liveliness.kind = static_cast<dds_LivelinessQosPolicyKind>(at(7));
  if (has({8, 9})) {
    qos->liveliness.lease_duration.sec = at(8);
    qos->liveliness.lease_duration.nanosec = static_cast<uint32_t>(at(9));
  }
  if (with_history && has({10, 11})) {
    const int kind = at(10);
    const int depth = at(11);
    if ((kind == dds_KEEP_LAST_HISTORY_QOS && depth > 0) || kind == dds_KEEP_ALL_HISTORY_QOS) {
      qos->history.kind = static_cast<dds_HistoryQosPolicyKind>(kind);
      qos->history.depth = depth > 0 ? depth : 1;
    }
  }
}

// How long a statement waits for a lock that another connection holds on the file (a user
// reading it with the sqlite3 shell during a recording, say) before the engine gives up.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

bool Database::Open(const std::string &path) {
  path_ = path;
  // A file that a recording left in write-ahead-log mode becomes an ordinary one first.
  LeaveWriteAheadLog(path_);
  if (!connection_.Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE).ok()) {
    RNR_LOG(4, "Database Cannot open database");
    return false;
  }
  // Locks of other connections are waited out instead of failing the statement at once.
  connection_.SetBusyTimeout(kBusyTimeoutMs);
  // A new file gets pages of 16 KiB instead of the engine's 4 KiB: a sample of some kilobytes
  // then fits a page or spans few, and every commit writes fewer pages twice (log, then file):
  // the store takes about 1.5 times as many samples a second at every size (64 B to 1 MiB). An
  // existing file keeps its page size; every SQLite reader reads any.
  connection_.Exec("PRAGMA page_size=16384", "choosing the page size");

  for (const record_schema::Table &table : record_schema::kTables) {
    if (!connection_.Exec(table.create_sql, "creating a table").ok()) {
      RNR_LOG(4, "Database Cannot create %s table", table.name);
      return false;
    }
  }

  if (!ReadRowIds()) return false;

  const struct {
    sqlite::Statement *statement;
    const char *sql;
    const char *purpose;
  } statements[] = {
      {&update_topic_, kUpdateTopic, "the topic update"},    {&insert_topic_, kInsertTopic, "the topic insert"},
      {&insert_writer_, kInsertWriter, "the writer insert"}, {&select_topics_, kSelectTopics, "the topic list"},
      {&count_data_, kCountData, "the sample count"},        {&insert_data_, kInsertData, "the sample insert"},
  };
  for (const auto &s : statements) {
    if (!s.statement->Prepare(connection_, s.sql, s.purpose).ok()) {
      RNR_LOG(4, "Database Cannot prepare sql");
      return false;
    }
  }
  return true;
}

uint32_t Database::InsertTopic(const std::string &topic_name, const std::string &type_name) {
  sqlite::ScopedReset reset(insert_topic_);
  if (!insert_topic_.BindText(1, topic_name).ok()) {
    RNR_LOG(4, "Database Cannot bind topic_name(%s)", topic_name.c_str());
    return 0;
  }
  if (!insert_topic_.BindText(2, type_name).ok()) {
    RNR_LOG(4, "Database Cannot bind type_name(%s)", type_name.c_str());
    return 0;
  }
  sqlite::ConnectionLock lock(connection_);
  if (insert_topic_.Step() != sqlite::StepResult::kDone) {
    RNR_LOG(4, "Database Cannot execute sql");
    return 0;
  }
  return static_cast<uint32_t>(connection_.LastInsertRowId());
}

bool Database::UpdateTopic(const TopicInfo &t) {
  sqlite::ScopedReset reset(update_topic_);
  const char *topic = t.GetTopicName().c_str();
  const std::string &metastring = t.GetMetaString();
  // No description yet (a writer that offers none): the column stays NULL, never ''.
  if (!(metastring.empty() ? update_topic_.BindNull(1) : update_topic_.BindText(1, metastring)).ok()) {
    RNR_LOG(4, "Database %s: Cannot bind metastring(%s)", topic, metastring.c_str());
    return false;
  }
  const int with_key = t.IsWithKey() ? 1 : 0;
  if (!update_topic_.BindInt(2, with_key).ok()) {
    RNR_LOG(4, "Database %s: Cannot bind is_with_key(%d)", topic, with_key);
    return false;
  }
  if (!update_topic_.BindText(3, topic).ok()) {
    RNR_LOG(4, "Database %s: Cannot bind topic_name(%s)", topic, topic);
    return false;
  }
  if (!update_topic_.BindText(4, t.GetTypeName().c_str()).ok()) {
    RNR_LOG(4, "Database %s: Cannot bind type_name(%s)", topic, t.GetTypeName().c_str());
    return false;
  }
  if (update_topic_.Step() != sqlite::StepResult::kDone) {
    RNR_LOG(4, "Database %s: Cannot execute sql", topic);
    return false;
  }
  return true;
}

uint32_t Database::InsertEntityInfo(const EntityInfo &e) {
  const std::string qos_text = WriterQosText(e);
  if (qos_text.empty()) return 0;
  const char *qos = qos_text.c_str();
  const std::string guid = GuidText(e.guid);

  uint32_t id = 0;
  {
    sqlite::ScopedReset reset(insert_writer_);
    bool bound = false;
    if (!insert_writer_.BindText(1, guid).ok()) {
      RNR_LOG(4, "Database Cannot bind guid(%s)", guid.c_str());
    } else if (!insert_writer_.BindInt64(2, e.topic_id).BindText(3, qos).ok()) {
      RNR_LOG(4, "Database Cannot bind qos(%s)", qos);
    } else {
      bound = true;
    }
    if (bound) {
      sqlite::ConnectionLock lock(connection_);
      if (insert_writer_.Step() != sqlite::StepResult::kDone) {
        RNR_LOG(4, "Database Cannot execute sql");
      } else {
        id = static_cast<uint32_t>(connection_.LastInsertRowId());
      }
    }
  }
  return id;
}

bool Database::ReadRowIds() {
  std::lock_guard<std::mutex> rows_lock(rows_mutex_);
  sqlite::ConnectionLock lock(connection_);
  // Ids above the largest in use and above every one used before (AUTOINCREMENT never gives an
  // id twice, even of a deleted row).
  for (auto [table, last] : {std::pair{"topics", &last_topic_id_}, std::pair{"writers", &last_writer_id_}}) {
    sqlite::Statement statement;
    if (!statement.Prepare(connection_, std::string("SELECT coalesce(max(_id), 0) FROM ") + table, "the largest id")
             .ok() ||
        statement.Step() != sqlite::StepResult::kRow) {
      RNR_LOG(4, "Database Cannot read the row ids of %s: %s", table, statement.status().Text().c_str());
      return false;
    }
    *last = statement.ColumnInt64(0);
    // The engine's record of ids given out (a file whose tables it made has one).
    sqlite::Statement sequence;
    if (sequence.Prepare(connection_, "SELECT seq FROM sqlite_sequence WHERE name = ?1", "the id sequence").ok()) {
      sequence.BindText(1, table);
      if (sequence.Step() == sqlite::StepResult::kRow) *last = std::max(*last, sequence.ColumnInt64(0));
    }
  }
  sqlite::Statement topics;
  if (topics.Prepare(connection_, "SELECT topic_name, type_name FROM topics", "the topic names").ok()) {
    while (topics.Step() == sqlite::StepResult::kRow) topic_rows_.emplace(topics.ColumnText(0), topics.ColumnText(1));
  }
  sqlite::Statement writers;
  if (writers.Prepare(connection_, "SELECT guid, _id FROM writers WHERE guid IS NOT NULL", "the writer GUIDs").ok()) {
    while (writers.Step() == sqlite::StepResult::kRow) {
      writer_rows_.emplace(writers.ColumnText(0), static_cast<uint32_t>(writers.ColumnInt64(1)));
    }
  }
  return topics.status().ok() && writers.status().ok();
}

uint32_t Database::QueueTopic(const std::string &topic_name, const std::string &type_name) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(rows_mutex_);
    if (!topic_rows_.emplace(topic_name, type_name).second) return 0;
    id = ++last_topic_id_;
  }
  bulk_inserter_.EnqueueRowChange({kInsertTopicWithId, {id, topic_name, type_name},
                                   "the row of topic " + topic_name});
  return static_cast<uint32_t>(id);
}

void Database::QueueTopicUpdate(const TopicInfo &t) {
  const std::string &metastring = t.GetMetaString();
  BulkInserter::Value description;
  if (!metastring.empty()) description = metastring;  // none yet: NULL, never ''
  bulk_inserter_.EnqueueRowChange({kUpdateTopic,
                                   {description, int64_t{t.IsWithKey() ? 1 : 0}, t.GetTopicName(), t.GetTypeName()},
                                   "the type description of topic " + t.GetTopicName()});
}

uint32_t Database::QueueWriter(const EntityInfo &e) {
  const std::string guid = GuidText(e.guid);
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(rows_mutex_);
    auto [row, added] = writer_rows_.emplace(guid, 0);
    if (!added) return row->second;
    id = ++last_writer_id_;
    row->second = static_cast<uint32_t>(id);
  }
  BulkInserter::Value qos_text;
  if (std::string qos = WriterQosText(e); !qos.empty()) qos_text = std::move(qos);
  bulk_inserter_.EnqueueRowChange({kInsertWriterWithId, {id, guid, int64_t{e.topic_id}, qos_text},
                                   "the row of writer " + guid});
  return static_cast<uint32_t>(id);
}

bool Database::InsertData(RecordedData &&d) {
  if (bulk_inserter_.IsEnabled()) {
    return bulk_inserter_.EnqueueData(std::move(d));
  }
  sqlite::ScopedReset reset(insert_data_);
  insert_data_.BindInt64(1, d.topic_id).BindInt64(2, d.timestamp).BindBlob(3, d.payload.get(), d.size);
  return insert_data_.Step() == sqlite::StepResult::kDone;
}

uint32_t Database::GetDataCount(uint32_t topic_id) {
  sqlite::ScopedReset reset(count_data_);
  if (!count_data_.BindInt(1, static_cast<int>(topic_id)).ok()) {
    RNR_LOG(4, "Database Failed to bind topic_id");
    return 0xFFFFFFFFu;
  }
  if (count_data_.Step() != sqlite::StepResult::kRow) {
    RNR_LOG(4, "Database Failed to query data count");
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(count_data_.ColumnInt(0));
}

std::vector<TopicInfo> Database::GetTopics() {
  std::vector<TopicInfo> topics;
  sqlite::ScopedReset reset(select_topics_);
  while (select_topics_.Step() == sqlite::StepResult::kRow) {
    TopicInfo t;
    t.SetId(static_cast<unsigned>(select_topics_.ColumnInt64(0)));
    t.SetTopicName(select_topics_.ColumnText(1));
    t.SetTypeName(select_topics_.ColumnText(2));
    t.SetMetaString(select_topics_.ColumnText(3));
    t.SetWithKey(select_topics_.ColumnInt(4) != 0);
    topics.push_back(std::move(t));
  }
  return topics;
}

EntityInfo Database::GetWriterInfo(uint32_t topic_id) {
  if (!select_writer_qos_.is_prepared()) {
    select_writer_qos_.Prepare(connection_, kSelectWriterQos, "the writer QoS query");
  }
  EntityInfo result;
  result.topic_id = topic_id;
  dds_DataWriterQos qos{};
  dds_DataWriterQos_copy(&qos, &dds_DATAWRITER_QOS_DEFAULT);

  if (select_writer_qos_.is_prepared()) {
    sqlite::ScopedReset reset(select_writer_qos_);
    sqlite::Statement &s = select_writer_qos_;
    if (s.BindInt64(1, topic_id).Step() == sqlite::StepResult::kRow) ReadWriterQos(s, 0, false, &qos);
  }
  dds_DataWriterQos_copy(&result.qos, &qos);
  dds_DataWriterQos_finalize(&qos);
  return result;
}

std::vector<Database::WriterRow> Database::GetWriters() {
  std::vector<WriterRow> rows;
  sqlite::Statement query;
  if (!query.Prepare(connection_, kSelectWriters, "the writers query").ok()) return rows;
  while (query.Step() == sqlite::StepResult::kRow) {
    WriterRow row;
    row.id = static_cast<uint32_t>(query.ColumnInt64(12));
    row.info.topic_id = static_cast<uint32_t>(query.ColumnInt64(13));
    dds_DataWriterQos_copy(&row.info.qos, &dds_DATAWRITER_QOS_DEFAULT);
    ReadWriterQos(query, 0, true, &row.info.qos);
    rows.push_back(std::move(row));
  }
  sqlite::Statement partitions;
  if (!rows.empty() && partitions.Prepare(connection_, kSelectWriterPartitions, "the writer partitions query").ok()) {
    std::map<uint32_t, std::size_t> index;
    for (std::size_t i = 0; i < rows.size(); ++i) index[rows[i].id] = i;
    while (partitions.Step() == sqlite::StepResult::kRow) {
      auto at = index.find(static_cast<uint32_t>(partitions.ColumnInt64(0)));
      if (at != index.end()) rows[at->second].info.partitions.push_back(partitions.ColumnText(1));
    }
  }
  return rows;
}

bool Database::StartBulkInsertData() {
  if (reserve_ == nullptr) {
    // Pages enough for the table of losses and its rows with the commit that writes them, in the
    // log or the journal, whatever the page size.
    constexpr int64_t kReservePages = 4;
    constexpr int64_t kReserveSlack = 8192;
    int64_t page_size = 0;
    {
      sqlite::ConnectionLock lock(connection_);
      sqlite::Statement statement;
      if (statement.Prepare(connection_, "PRAGMA page_size", "the page size").ok() &&
          statement.Step() == sqlite::StepResult::kRow) {
        page_size = statement.ColumnInt64(0);
      }
    }
    const std::string folder = path_.find('/') == std::string::npos ? "." : path_.substr(0, path_.rfind('/') + 1);
    reserve_ = std::make_unique<DiskReserve>();
    if (!reserve_->Take(folder, static_cast<uint64_t>(kReservePages * std::max<int64_t>(page_size, 4096) +
                                                      kReserveSlack))) {
      RNR_LOG(3, "Database %s: the disk there is nearly full; should it fill up, the file may not keep the counts "
                 "of lost samples",
              path_.c_str());
    }
  }
  return bulk_inserter_.Start(connection_);
}

void Database::StopBulkInsertData() { bulk_inserter_.Stop(); }

void Database::Stop() { bulk_inserter_.Stop(); }

void Database::Flush() { sqlite3_db_cacheflush(connection_.handle()); }

namespace {

// The first column of the first row a pragma answers; empty when it fails.
std::string PragmaAnswer(const sqlite::Connection &connection, const char *pragma) {
  sqlite::Statement statement;
  if (!statement.Prepare(connection, pragma, "a journal pragma").ok()) return std::string();
  if (statement.Step() != sqlite::StepResult::kRow) return std::string();
  return statement.ColumnText(0);
}

}  // namespace

bool Database::RecordSampleSources() {
  sqlite::ConnectionLock lock(connection_);
  const sqlite::Status status =
      connection_.Exec(record_schema::kCreateSampleSourcesTable, "making the table of sample sources");
  if (!status.ok()) {
    RNR_LOG(4, "Database Cannot make the table of sample sources: %s", status.Text().c_str());
    return false;
  }
  bulk_inserter_.SetRecordSources(true);
  return true;
}

bool Database::StoreLostCounts(const std::map<uint32_t, uint64_t> &lost_by_topic) {
  auto store = [&] {
    sqlite::ConnectionLock lock(connection_);
    sqlite::Transaction transaction(connection_);
    sqlite::Status status = transaction.Begin();
    if (status.ok()) status = connection_.Exec(record_schema::kCreateLostSamplesTable, "making the table of losses");
    sqlite::Statement insert;
    if (status.ok()) {
      // A recording appended to the file adds its losses to those of the earlier ones, up to the
      // largest count the column holds.
      status = insert.Prepare(connection_,
                              "INSERT INTO rnr_lost_samples (topic_id, lost) VALUES (?1, ?2) "
                              "ON CONFLICT (topic_id) DO UPDATE SET lost = CASE WHEN lost > 0 AND "
                              "excluded.lost > 9223372036854775807 - lost THEN 9223372036854775807 "
                              "ELSE lost + excluded.lost END",
                              "the loss insert");
    }
    for (const auto &[topic_id, lost] : lost_by_topic) {
      if (!status.ok() || lost == 0) continue;
      sqlite::ScopedReset reset(insert);
      insert.BindInt64(1, topic_id).BindInt64(2, static_cast<int64_t>(std::min<uint64_t>(lost, INT64_MAX)));
      if (insert.Step() != sqlite::StepResult::kDone) status = insert.status();
    }
    insert = sqlite::Statement();
    if (status.ok()) status = transaction.Commit();
    return status;
  };
  sqlite::Status status = store();
  if (status.primary_code() == SQLITE_FULL && reserve_ != nullptr && reserve_->held()) {
    // The disk filled up: the room kept since the start takes the counts.
    reserve_->Release();
    status = store();
  }
  if (!status.ok()) RNR_LOG(4, "Database Cannot store the lost-sample counts: %s", status.Text().c_str());
  return status.ok();
}

Database::Database() = default;

Database::~Database() {
  if (write_ahead_log_) EndWriteAheadLog();
}

bool Database::BeginWriteAheadLog() {
  sqlite::ConnectionLock lock(connection_);
  // A commit then syncs nothing; the log is synced at its checkpoints. A crash keeps the file
  // consistent and loses at most the last commits.
  if (PragmaAnswer(connection_, "PRAGMA journal_mode=WAL") != "wal" ||
      !connection_.Exec("PRAGMA synchronous=NORMAL", "relaxing commit syncs").ok()) {
    RNR_LOG(3, "Database %s: recording with the rollback journal (no write-ahead log)", path_.c_str());
    return false;
  }
  write_ahead_log_ = true;
  checkpointer_ = std::make_unique<WalCheckpointer>();
  if (!checkpointer_->Start(path_, connection_)) checkpointer_.reset();
  bulk_inserter_.SetCommitSpan(kCommitSpan);
  return true;
}

bool Database::BeginRollbackJournal() {
  sqlite::ConnectionLock lock(connection_);
  // A file left in log mode by an earlier recording leaves it here (taking its log in). A
  // commit then syncs the file once, not the journal too: a crash still leaves it consistent.
  if (PragmaAnswer(connection_, "PRAGMA journal_mode=DELETE") != "delete" ||
      !connection_.Exec("PRAGMA synchronous=NORMAL", "relaxing commit syncs").ok()) {
    RNR_LOG(3, "Database %s: cannot record with the rollback journal: %s", path_.c_str(),
            sqlite3_errmsg(connection_.handle()));
    return false;
  }
  bulk_inserter_.SetCommitSpan(kCommitSpan);
  return true;
}

void Database::EndWriteAheadLog() {
  if (!write_ahead_log_) return;
  bulk_inserter_.Stop();
  // The room kept for the end goes to taking the log in, on a disk that filled up.
  if (reserve_ != nullptr) reserve_->Release();
  sqlite::ConnectionLock lock(connection_);
  checkpointer_.reset();  // its thread joined, the writer checkpoints itself again
  // A reader that holds the file is not waited for: the log then stays, and nothing is lost.
  connection_.SetBusyTimeout(0);
  struct RestoreTimeout {
    sqlite::Connection &connection;
    ~RestoreTimeout() { connection.SetBusyTimeout(kBusyTimeoutMs); }
  } restore{connection_};
  // Tried once: whatever the outcome, a log left beside the file is taken in by the next
  // connection that writes it, and read as it is by every reader meanwhile.
  write_ahead_log_ = false;
  // The checkpoint answers busy (its first column) when a reader kept it from finishing.
  const std::string busy = PragmaAnswer(connection_, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (busy != "0" || PragmaAnswer(connection_, "PRAGMA journal_mode=DELETE") != "delete") {
    if (busy == "1" || sqlite3_errcode(connection_.handle()) == SQLITE_BUSY) {
      RNR_LOG(3,
              "Database %s: another program holds the file, so it stays in write-ahead-log mode with its log "
              "(%s-wal) beside it; nothing is lost, and the next rnr command or desktop program that opens the "
              "file makes it an ordinary SQLite file again",
              path_.c_str(), path_.c_str());
    } else {
      RNR_LOG(3,
              "Database %s: the write-ahead log (%s-wal) stays beside the file (%s); nothing in it is lost, and the "
              "next rnr command or desktop program that opens the file takes it in",
              path_.c_str(), path_.c_str(), sqlite3_errmsg(connection_.handle()));
    }
    return;
  }
  connection_.Exec("PRAGMA synchronous=FULL", "restoring commit syncs");
}

DatabaseStream Database::GetDataStream() { return DatabaseStream(connection_); }

}  // namespace rnr::core
