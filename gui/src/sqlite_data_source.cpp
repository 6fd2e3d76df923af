#include "sqlite_data_source.h"

#include <sqlite3.h>
#include <wx/log.h>
#include <wx/string.h>

namespace {

std::string ColumnString(sqlite3_stmt *statement, int column) {
  const unsigned char *text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char *>(text), sqlite3_column_bytes(statement, column));
}

}  // namespace

SqliteDataSource::~SqliteDataSource() { Close(); }

void SqliteDataSource::Close() {
  for (sqlite3_stmt **statement :
       {&m_topicsStatement, &m_samplesStatement, &m_payloadStatement, &m_listEntryStatement}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  sqlite3_close(m_db);
  m_db = nullptr;
}

bool SqliteDataSource::Open(const std::string &path) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK && m_db == nullptr) {
    return false;
  }
  struct Prepared {
    sqlite3_stmt **statement;
    const char *sql;
  };
  const Prepared statements[] = {
      {&m_topicsStatement, "SELECT _id, topic_name, type_name, metastring FROM topics"},
      {&m_samplesStatement, "SELECT _id, topic_id, timestamp FROM data WHERE topic_id IN (SELECT _id FROM topic_ids);"},
      {&m_payloadStatement, "SELECT serialized_data FROM data WHERE _id = ?"},
      {&m_listEntryStatement, "INSERT INTO topic_ids (_id) VALUES (?)"},
  };
  // A file that is not a database fails here (or at the first prepare), never later.
  bool ok = sqlite3_exec(m_db, "CREATE TEMP TABLE topic_ids(_id INT, FOREIGN KEY (_id) REFERENCES topics(_id));",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const Prepared &p : statements) {
    if (!ok) break;
    ok = sqlite3_prepare_v2(m_db, p.sql, -1, p.statement, nullptr) == SQLITE_OK;
  }
  if (ok) return true;
  wxLogError("sqlite3 error: %s", wxString::FromUTF8(sqlite3_errmsg(m_db)));
  Close();
  return false;
}

int SqliteDataSource::GetTopics(std::vector<Topic> *out) {
  int rc = sqlite3_step(m_topicsStatement);
  if (rc < SQLITE_ROW && rc != SQLITE_OK) {
    sqlite3_reset(m_topicsStatement);
    return -1;
  }
  int count = 0;
  while (rc == SQLITE_ROW) {
    Topic topic;
    topic.SetId(sqlite3_column_int(m_topicsStatement, 0));
    topic.SetName(ColumnString(m_topicsStatement, 1));
    topic.SetTypeName(ColumnString(m_topicsStatement, 2));
    topic.SetMetaString(ColumnString(m_topicsStatement, 3));
    out->push_back(std::move(topic));
    ++count;
    rc = sqlite3_step(m_topicsStatement);
  }
  sqlite3_reset(m_topicsStatement);
  return count;
}

int SqliteDataSource::GetDataWithoutPayloadByTopicIdList(const std::vector<Topic> &topics, std::vector<Data> *out) {
  if (sqlite3_exec(m_db, "DELETE FROM topic_ids", nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
  for (const Topic &topic : topics) {
    sqlite3_bind_int64(m_listEntryStatement, 1, topic.GetId());
    int rc = sqlite3_step(m_listEntryStatement);
    sqlite3_reset(m_listEntryStatement);
    if (rc != SQLITE_DONE) return -1;
  }
  int rc = sqlite3_step(m_samplesStatement);
  if (rc < SQLITE_ROW && rc != SQLITE_OK) {
    sqlite3_reset(m_samplesStatement);
    return -1;
  }
  int count = 0;
  while (rc == SQLITE_ROW) {
    // Ids are read at their full 64 bits: a long recording holds more than 2^31 rows.
    Data data;
    data.SetId(static_cast<uint64_t>(sqlite3_column_int64(m_samplesStatement, 0)));
    data.SetTopicId(static_cast<uint64_t>(sqlite3_column_int64(m_samplesStatement, 1)));
    data.SetTimestamp(static_cast<uint64_t>(sqlite3_column_int64(m_samplesStatement, 2)));
    out->push_back(std::move(data));
    ++count;
    rc = sqlite3_step(m_samplesStatement);
  }
  sqlite3_reset(m_samplesStatement);
  return count;
}

int SqliteDataSource::GetDataPayload(Data *data) {
  sqlite3_bind_int64(m_payloadStatement, 1, static_cast<sqlite3_int64>(data->GetId()));
  if (sqlite3_step(m_payloadStatement) != SQLITE_ROW) {
    sqlite3_reset(m_payloadStatement);
    return -1;
  }
  const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(m_payloadStatement, 0));
  int size = sqlite3_column_bytes(m_payloadStatement, 0);
  std::vector<uint8_t> payload(bytes, bytes + (bytes != nullptr ? size : 0));
  data->SetPayload(std::move(payload));
  sqlite3_reset(m_payloadStatement);
  return 0;
}
