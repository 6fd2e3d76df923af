#include "record_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace rnr::cli {

Statement::~Statement() { sqlite3_finalize(stmt_); }

bool Statement::Prepare(sqlite3 *db, const char *sql, std::string *error) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return false;
  }
  return true;
}

bool Statement::BindInt64(int index, int64_t value) {
  return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::BindText(int index, const std::string &value) {
  return sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) ==
         SQLITE_OK;
}

int Statement::Step() { return sqlite3_step(stmt_); }

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::ColumnText(int column) const {
  const unsigned char *text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

RecordFile::~RecordFile() { sqlite3_close(db_); }

std::string RecordFile::LastError() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }

bool RecordFile::Open(const std::string &path, std::string *error) {
  path_ = path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + " is a folder, not a record file";
    return false;
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *error = path + ": cannot open: " + LastError();
    return false;
  }
  // A recording may be writing the file right now: wait for its short write locks rather than
  // fail at once.
  sqlite3_busy_timeout(db_, 2000);

  // The schema query is the first read of the file: it tells an SQLite database from any other
  // file. Then every column that info, dump and replay read must be there.
  Statement tables;
  std::string sql_error;
  if (!tables.Prepare(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('topics', 'writers', 'data')",
                      &sql_error) ||
      tables.Step() != SQLITE_ROW) {
    int code = sqlite3_errcode(db_);
    if (code == SQLITE_NOTADB) {
      *error = path + " is not a record file (not an SQLite database)";
    } else {
      *error = path + ": cannot read: " + LastError();
    }
    return false;
  }
  if (tables.ColumnInt64(0) != 3) {
    *error = path + " is not a record file (it lacks the tables topics, writers and data)";
    return false;
  }
  static const char *const kColumnChecks[] = {
      "SELECT _id, topic_name, type_name, metastring, is_with_key FROM topics LIMIT 0",
      "SELECT _id, guid, topic_id, qos FROM writers LIMIT 0",
      "SELECT _id, topic_id, timestamp, serialized_data FROM data LIMIT 0",
  };
  for (const char *sql : kColumnChecks) {
    Statement check;
    if (!check.Prepare(db_, sql, &sql_error)) {
      *error = path + " is not a record file (" + sql_error + ")";
      return false;
    }
  }
  return true;
}

bool RecordFile::ReadTopics(std::vector<FileTopic> *topics, std::string *error, bool with_stats) {
  // One pass over data for all topics; the join keeps topics without samples.
  static const char *const kSqlWithStats =
      "SELECT t._id, t.topic_name, t.type_name, t.metastring, t.is_with_key, "
      "       coalesce(s.n, 0), s.first_ts, s.last_ts "
      "FROM topics AS t LEFT JOIN "
      "  (SELECT topic_id, count(*) AS n, min(timestamp) AS first_ts, max(timestamp) AS last_ts "
      "   FROM data GROUP BY topic_id) AS s ON s.topic_id = t._id "
      "ORDER BY t._id";
  static const char *const kSqlNamesOnly =
      "SELECT _id, topic_name, type_name, metastring, is_with_key, 0, NULL, NULL FROM topics ORDER BY _id";
  Statement stmt;
  std::string sql_error;
  if (!stmt.Prepare(db_, with_stats ? kSqlWithStats : kSqlNamesOnly, &sql_error)) {
    *error = path_ + ": cannot read topics: " + sql_error;
    return false;
  }
  std::vector<FileTopic> result;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    FileTopic t;
    t.id = stmt.ColumnInt64(0);
    t.topic_name = stmt.ColumnText(1);
    t.type_name = stmt.ColumnText(2);
    t.metastring = stmt.ColumnText(3);
    if (!stmt.ColumnIsNull(4)) t.with_key = stmt.ColumnInt64(4) != 0;
    t.sample_count = stmt.ColumnInt64(5);
    if (!stmt.ColumnIsNull(6)) t.first_timestamp = stmt.ColumnInt64(6);
    if (!stmt.ColumnIsNull(7)) t.last_timestamp = stmt.ColumnInt64(7);
    result.push_back(std::move(t));
  }
  if (rc != SQLITE_DONE) {
    *error = path_ + ": cannot read topics: " + LastError();
    return false;
  }
  *topics = std::move(result);
  return true;
}

bool RecordFile::ReadWriters(std::vector<FileWriter> *writers, std::string *error) {
  // A QoS text that is not JSON yields NULLs instead of failing the whole query.
  static const char *const kSql =
      "SELECT guid, topic_id, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.reliability.kind') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.durability.kind') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.ownership.kind') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.ownership_strength.value') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.destination_order.kind') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.liveliness.kind') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.liveliness.lease_duration.sec') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.liveliness.lease_duration.nsec') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.deadline.period.sec') END, "
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.deadline.period.nanosec') END "
      "FROM writers ORDER BY _id";
  Statement stmt;
  std::string sql_error;
  if (!stmt.Prepare(db_, kSql, &sql_error)) {
    *error = path_ + ": cannot read writers: " + sql_error;
    return false;
  }
  auto integer = [&stmt](int column) -> std::optional<int64_t> {
    if (sqlite3_column_type(stmt.get(), column) != SQLITE_INTEGER) return std::nullopt;
    return stmt.ColumnInt64(column);
  };
  std::vector<FileWriter> result;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    FileWriter w;
    w.guid = stmt.ColumnText(0);
    w.topic_id = stmt.ColumnInt64(1);
    w.reliability = integer(2);
    w.durability = integer(3);
    w.ownership = integer(4);
    w.ownership_strength = integer(5);
    w.destination_order = integer(6);
    w.liveliness = integer(7);
    w.lease_sec = integer(8);
    w.lease_nsec = integer(9);
    w.deadline_sec = integer(10);
    w.deadline_nsec = integer(11);
    result.push_back(std::move(w));
  }
  if (rc != SQLITE_DONE) {
    *error = path_ + ": cannot read writers: " + LastError();
    return false;
  }
  *writers = std::move(result);
  return true;
}

bool RecordFile::ReadTimestamps(std::vector<int64_t> *timestamps, std::string *error) {
  Statement stmt;
  std::string sql_error;
  if (!stmt.Prepare(db_, "SELECT timestamp FROM data ORDER BY _id", &sql_error)) {
    *error = path_ + ": cannot read samples: " + sql_error;
    return false;
  }
  std::vector<int64_t> result;
  int rc;
  while ((rc = stmt.Step()) == SQLITE_ROW) result.push_back(stmt.ColumnInt64(0));
  if (rc != SQLITE_DONE) {
    *error = path_ + ": cannot read samples: " + LastError();
    return false;
  }
  *timestamps = std::move(result);
  return true;
}

}  // namespace rnr::cli
