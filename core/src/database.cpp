#include "rnr/database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "connection_lock.h"
#include "rnr/logging.h"
#include "queltdds/qos.h"
#include "queltdds/types.h"

namespace rnr::core {

namespace {

const char kCreateTopicsTable[] =
    "\nCREATE TABLE IF NOT EXISTS topics (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
    "\ttopic_name VARCHAR(255),\n"
    "\ttype_name VARCHAR(255),\n"
    "\tmetastring TEXT,\n"
    "\tis_with_key BOOLEAN,\n"
    "\tUNIQUE (topic_name, type_name)\n"
    ");\n";

const char kCreateWritersTable[] =
    "\nCREATE TABLE IF NOT EXISTS writers (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
    "\tguid VARCHAR(36),\n"
    "\ttopic_id INT,\n"
    "\tqos TEXT,\n"
    "\tUNIQUE (guid),\n"
    "\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n"
    ");\n";

const char kCreateDataTable[] =
    "\nCREATE TABLE IF NOT EXISTS data (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
    "\ttopic_id INTEGER,\n"
    "\twriter_id INTEGER NOT NULL DEFAULT 0,\n"
    "\ttimestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,\n"
    "\tserialized_data BLOB,\n"
    "\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n"
    ");\n";

const char kUpdateTopic[] =
    "UPDATE topics SET metastring = ?, is_with_key = ? WHERE topic_name = ? and type_name = ?";
const char kInsertTopic[] = "INSERT INTO topics (topic_name, type_name) VALUES (?, ?)";
const char kInsertWriter[] = "INSERT INTO writers(guid, topic_id, qos) VALUES(?, ?, ?);";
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

// How long a statement waits for a lock that another connection holds on the file (a user
// reading it with the sqlite3 shell during a recording, say) before the engine gives up.
constexpr int kBusyTimeoutMs = 5000;

// Resets a statement when the operation that uses it returns, whatever the outcome.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt *statement) : statement_(statement) {}
  ~ResetOnExit() { sqlite3_reset(statement_); }
  ResetOnExit(const ResetOnExit &) = delete;
  ResetOnExit &operator=(const ResetOnExit &) = delete;

 private:
  sqlite3_stmt *statement_;
};

// The GUID as four groups of eight lower-case hex digits: the prefix, then the entity id most
// significant byte first, so that its kind is the last two digits.
void FormatGuid(const dds_GUID &guid, char (&text)[36]) {
  std::memset(text, 0, sizeof text);
  const uint8_t *p = guid.prefix;
  const uint32_t e = guid.entity_id;
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x", p[0],
                p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], (e >> 24) & 0xffu,
                (e >> 16) & 0xffu, (e >> 8) & 0xffu, e & 0xffu);
}

std::string ColumnText(sqlite3_stmt *statement, int column) {
  const unsigned char *text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

Database::~Database() {
  // The inserter writes what it still holds while the connection and the statements are here.
  bulk_inserter_.Stop();
  for (sqlite3_stmt *statement : {update_topic_, select_topics_, insert_writer_, count_data_, insert_topic_,
                                  insert_data_, select_writer_qos_}) {
    sqlite3_finalize(statement);
  }
  // Stop has finalized the inserter's batch statements too, so nothing keeps the connection.
  sqlite3_close(connection_);
}

bool Database::Open(const std::string &path) {
  path_ = path;
  if (sqlite3_open_v2(path_.c_str(), &connection_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE,
                      nullptr) != SQLITE_OK) {
    RNR_LOG(4, "Database Cannot open database");
    return false;
  }
  // Locks of other connections are waited out instead of failing the statement at once.
  sqlite3_busy_timeout(connection_, kBusyTimeoutMs);

  if (sqlite3_exec(connection_, kCreateTopicsTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    RNR_LOG(4, "Database Cannot create topics table");
    return false;
  }
  if (sqlite3_exec(connection_, kCreateWritersTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    RNR_LOG(4, "Database Cannot create writers table");
    return false;
  }
  if (sqlite3_exec(connection_, kCreateDataTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    RNR_LOG(4, "Database Cannot create data table");
    return false;
  }

  const struct {
    const char *sql;
    sqlite3_stmt **statement;
  } statements[] = {
      {kUpdateTopic, &update_topic_}, {kInsertTopic, &insert_topic_}, {kInsertWriter, &insert_writer_},
      {kSelectTopics, &select_topics_}, {kCountData, &count_data_},   {kInsertData, &insert_data_},
  };
  for (const auto &s : statements) {
    if (sqlite3_prepare_v2(connection_, s.sql, -1, s.statement, nullptr) != SQLITE_OK) {
      RNR_LOG(4, "Database Cannot prepare sql");
      return false;
    }
  }
  return true;
}

uint32_t Database::InsertTopic(const std::string &topic_name, const std::string &type_name) {
  ResetOnExit reset(insert_topic_);
  if (sqlite3_bind_text(insert_topic_, 1, topic_name.c_str(), static_cast<int>(topic_name.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    RNR_LOG(4, "Database Cannot bind topic_name(%s)", topic_name.c_str());
    return 0;
  }
  if (sqlite3_bind_text(insert_topic_, 2, type_name.c_str(), static_cast<int>(type_name.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    RNR_LOG(4, "Database Cannot bind type_name(%s)", type_name.c_str());
    return 0;
  }
  ConnectionLock lock(connection_);
  if (sqlite3_step(insert_topic_) != SQLITE_DONE) {
    RNR_LOG(4, "Database Cannot execute sql");
    return 0;
  }
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(connection_));
}

bool Database::UpdateTopic(const TopicInfo &t) {
  ResetOnExit reset(update_topic_);
  const char *topic = t.GetTopicName().c_str();
  const std::string &metastring = t.GetMetaString();
  if (sqlite3_bind_text(update_topic_, 1, metastring.c_str(), static_cast<int>(metastring.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    RNR_LOG(4, "Database %s: Cannot bind metastring(%s)", topic, metastring.c_str());
    return false;
  }
  const int with_key = t.IsWithKey() ? 1 : 0;
  if (sqlite3_bind_int(update_topic_, 2, with_key) != SQLITE_OK) {
    RNR_LOG(4, "Database %s: Cannot bind is_with_key(%d)", topic, with_key);
    return false;
  }
  if (sqlite3_bind_text(update_topic_, 3, topic, -1, SQLITE_STATIC) != SQLITE_OK) {
    RNR_LOG(4, "Database %s: Cannot bind topic_name(%s)", topic, topic);
    return false;
  }
  if (sqlite3_bind_text(update_topic_, 4, t.GetTypeName().c_str(), -1, SQLITE_STATIC) != SQLITE_OK) {
    RNR_LOG(4, "Database %s: Cannot bind type_name(%s)", topic, t.GetTypeName().c_str());
    return false;
  }
  if (sqlite3_step(update_topic_) != SQLITE_DONE) {
    RNR_LOG(4, "Database %s: Cannot execute sql", topic);
    return false;
  }
  return true;
}

uint32_t Database::InsertEntityInfo(const EntityInfo &e) {
  char *qos = dds_DataWriterQos_dump_as_string(&e.qos);
  if (qos == nullptr) return 0;
  char guid[36];
  FormatGuid(e.guid, guid);

  uint32_t id = 0;
  {
    ResetOnExit reset(insert_writer_);
    bool bound = false;
    if (sqlite3_bind_text(insert_writer_, 1, guid, -1, SQLITE_STATIC) != SQLITE_OK) {
      RNR_LOG(4, "Database Cannot bind guid(%s)", guid);
    } else {
      sqlite3_bind_int64(insert_writer_, 2, e.topic_id);
      if (sqlite3_bind_text(insert_writer_, 3, qos, -1, SQLITE_STATIC) != SQLITE_OK) {
        RNR_LOG(4, "Database Cannot bind qos(%s)", qos);
      } else {
        bound = true;
      }
    }
    if (bound) {
      ConnectionLock lock(connection_);
      if (sqlite3_step(insert_writer_) != SQLITE_DONE) {
        RNR_LOG(4, "Database Cannot execute sql");
      } else {
        id = static_cast<uint32_t>(sqlite3_last_insert_rowid(connection_));
      }
    }
  }
  dds_free(qos);
  return id;
}

bool Database::InsertData(RecordedData &&d) {
  if (bulk_inserter_.IsEnabled()) {
    return bulk_inserter_.EnqueueData(std::move(d));
  }
  ResetOnExit reset(insert_data_);
  sqlite3_bind_int64(insert_data_, 1, d.topic_id);
  sqlite3_bind_int64(insert_data_, 2, d.timestamp);
  sqlite3_bind_blob64(insert_data_, 3, d.payload.get(), d.size, SQLITE_STATIC);
  return sqlite3_step(insert_data_) == SQLITE_DONE;
}

uint32_t Database::GetDataCount(uint32_t topic_id) {
  ResetOnExit reset(count_data_);
  if (sqlite3_bind_int(count_data_, 1, static_cast<int>(topic_id)) != SQLITE_OK) {
    RNR_LOG(4, "Database Failed to bind topic_id");
    return 0xFFFFFFFFu;
  }
  if (sqlite3_step(count_data_) != SQLITE_ROW) {
    RNR_LOG(4, "Database Failed to query data count");
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(sqlite3_column_int(count_data_, 0));
}

std::vector<TopicInfo> Database::GetTopics() {
  std::vector<TopicInfo> topics;
  ResetOnExit reset(select_topics_);
  while (sqlite3_step(select_topics_) == SQLITE_ROW) {
    TopicInfo t;
    t.SetId(static_cast<unsigned>(sqlite3_column_int64(select_topics_, 0)));
    t.SetTopicName(ColumnText(select_topics_, 1));
    t.SetTypeName(ColumnText(select_topics_, 2));
    t.SetMetaString(ColumnText(select_topics_, 3));
    t.SetWithKey(sqlite3_column_int(select_topics_, 4) != 0);
    topics.push_back(std::move(t));
  }
  return topics;
}

EntityInfo Database::GetWriterInfo(uint32_t topic_id) {
  if (select_writer_qos_ == nullptr) {
    sqlite3_prepare_v2(connection_, kSelectWriterQos, -1, &select_writer_qos_, nullptr);
  }
  EntityInfo result;
  result.topic_id = topic_id;
  dds_DataWriterQos qos{};
  dds_DataWriterQos_copy(&qos, &dds_DATAWRITER_QOS_DEFAULT);

  if (select_writer_qos_ != nullptr) {
    ResetOnExit reset(select_writer_qos_);
    sqlite3_bind_int64(select_writer_qos_, 1, topic_id);
    if (sqlite3_step(select_writer_qos_) == SQLITE_ROW) {
      sqlite3_stmt *s = select_writer_qos_;
      qos.durability.kind = static_cast<dds_DurabilityQosPolicyKind>(sqlite3_column_int(s, 0));
      qos.ownership.kind = static_cast<dds_OwnershipQosPolicyKind>(sqlite3_column_int(s, 1));
      qos.ownership_strength.value = sqlite3_column_int(s, 2);
      qos.deadline.period.sec = sqlite3_column_int(s, 3);
      qos.deadline.period.nanosec = static_cast<uint32_t>(sqlite3_column_int(s, 4));
      qos.reliability.kind = static_cast<dds_ReliabilityQosPolicyKind>(sqlite3_column_int(s, 5));
      qos.destination_order.kind = static_cast<dds_DestinationOrderQosPolicyKind>(sqlite3_column_int(s, 6));
      qos.liveliness.kind = static_cast<dds_LivelinessQosPolicyKind>(sqlite3_column_int(s, 7));
      qos.liveliness.lease_duration.sec = sqlite3_column_int(s, 8);
      qos.liveliness.lease_duration.nanosec = static_cast<uint32_t>(sqlite3_column_int(s, 9));
    }
  }
  dds_DataWriterQos_copy(&result.qos, &qos);
  dds_DataWriterQos_finalize(&qos);
  return result;
}

bool Database::StartBulkInsertData() { return bulk_inserter_.Start(connection_); }

void Database::StopBulkInsertData() { bulk_inserter_.Stop(); }

void Database::Stop() { bulk_inserter_.Stop(); }

void Database::Flush() { sqlite3_db_cacheflush(connection_); }

DatabaseStream Database::GetDataStream() { return DatabaseStream(connection_); }

}  // namespace rnr::core
