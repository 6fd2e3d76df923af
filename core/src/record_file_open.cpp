#include "rnr/record_file_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rnr/record_schema.h"

namespace rnr::core {

namespace {

// The header's first 16 bytes, and where it keeps the file's write and read versions: 2 in
// both means write-ahead-log mode, 1 the rollback journal.
constexpr char kHeaderMagic[] = "SQLite format 3";
constexpr size_t kWriteVersionOffset = 18;
constexpr size_t kReadVersionOffset = 19;
constexpr unsigned char kWalVersion = 2;

// Whether a companion file with content (a log, "-wal"; a rollback journal, "-journal") lies
// beside the file: one that is missing or empty holds nothing that the file does not.
bool CompanionHasContent(const std::string &path, const char *suffix) {
  struct stat st {};
  return stat((path + suffix).c_str(), &st) == 0 && st.st_size > 0;
}

// A "file:" URI for the path that the engine reads back as the same path, with `query`.
std::string FileUri(const std::string &path, const char *query) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?" + query;
}

sqlite::Status FirstRead(sqlite::Connection &connection) {
  return connection.Exec("SELECT count(*) FROM sqlite_master", "reading the file");
}

// Rolls back the journal of an interrupted recording, where the folder can be written: a
// read-only connection cannot, and fails its first read. A journal of a recording under way is
// not hot and is left alone (the engine tells the two apart by the recorder's lock).
void RollBackInterruptedCommit(const std::string &path) {
  sqlite::Connection connection;
  if (!connection.Open(path, SQLITE_OPEN_READWRITE).ok()) return;
  connection.SetBusyTimeout(0);
  FirstRead(connection);
}

}  // namespace

bool IsInWriteAheadLogMode(const std::string &path) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char header[kReadVersionOffset + 1] = {};
  const bool whole = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  return whole && std::memcmp(header, kHeaderMagic, sizeof kHeaderMagic) == 0 &&
         (header[kWriteVersionOffset] == kWalVersion || header[kReadVersionOffset] == kWalVersion);
}

bool LeaveWriteAheadLog(const std::string &path) {
  if (!IsInWriteAheadLogMode(path)) return true;
  sqlite::Connection connection;
  if (!connection.Open(path, SQLITE_OPEN_READWRITE).ok()) return false;
  // Leaving the log takes the file's exclusive lock, which every other connection in log mode
  // keeps from it: a recording still under way is never disturbed, and nothing is waited for.
  connection.SetBusyTimeout(0);
  sqlite::Statement mode;
  if (!mode.Prepare(connection, "PRAGMA journal_mode=DELETE", "leaving the write-ahead log").ok() ||
      mode.Step() != sqlite::StepResult::kRow) {
    return false;
  }
  return mode.ColumnText(0) == "delete";
}

sqlite::Status OpenRecordFileForReading(sqlite::Connection &connection, const std::string &path, int extra_flags) {
  const bool in_log_mode = !LeaveWriteAheadLog(path);
  const bool journal_beside = !in_log_mode && CompanionHasContent(path, "-journal");
  if (journal_beside) RollBackInterruptedCommit(path);
  sqlite::Status status = connection.Open(path, SQLITE_OPEN_READONLY | extra_flags);
  if (status.ok() && journal_beside) {
    status = FirstRead(connection);
    if (status.primary_code() == SQLITE_READONLY) {
      connection.Close();
      status.message += " (the recording that wrote it was interrupted in the middle of a commit, and the journal "
                        "beside it (" + path + "-journal) must be rolled back first: open the file once where its "
                        "folder can be written, or copy it with its -journal file into a folder that can)";
      return status;
    }
    if (status.primary_code() == SQLITE_BUSY) status = sqlite::Status();  // a recording under way commits
  }
  if (!status.ok() || !in_log_mode) return status;
  // A reader in log mode needs the log's index beside the file; where the folder takes no new
  // file, the engine fails the first read.
  status = FirstRead(connection);
  const int code = status.primary_code();
  if (status.ok() || (code != SQLITE_CANTOPEN && code != SQLITE_READONLY)) return sqlite::Status();
  if (!CompanionHasContent(path, "-wal")) {
    // Everything is in the file itself: read it as a file that nothing changes, which needs no
    // index and no lock.
    connection.Close();
    status = connection.Open(FileUri(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | extra_flags);
    if (status.ok()) status = FirstRead(connection);
    if (status.ok()) return status;
  }
  connection.Close();
  status.message += " (the file is in write-ahead-log mode and its folder cannot be written: open it once where it "
                    "can be, or copy it with its -wal file into a folder that can)";
  return status;
}

bool MoveRecordFile(const std::string &from, const std::string &to, std::string *error) {
  // The companions first: a file that has moved is never without the log that completes it.
  static const char *const kCompanions[] = {"-wal", "-shm", "-journal"};
  std::vector<const char *> moved;
  auto undo = [&] {
    for (const char *suffix : moved) std::rename((to + suffix).c_str(), (from + suffix).c_str());
  };
  for (const char *suffix : kCompanions) {
    struct stat st {};
    if (lstat((from + suffix).c_str(), &st) != 0) continue;
    if (std::rename((from + suffix).c_str(), (to + suffix).c_str()) != 0) {
      *error = "cannot name " + from + suffix + " " + to + suffix + ": " + std::strerror(errno);
      undo();
      return false;
    }
    moved.push_back(suffix);
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    *error = "cannot name it " + to + ": " + std::strerror(errno);
    undo();
    return false;
  }
  return true;
}

std::string RecordTablesCheck::Text() const {
  switch (kind) {
    case kRecordFile: return std::string();
    case kUnreadable: return "cannot be read: " + detail;
    case kNotADatabase: return "not a record file (not an SQLite database)";
    case kMissingTables: return "not a record file (it lacks the tables topics, writers and data)";
    case kMissingColumns: return "not a record file (" + detail + ")";
  }
  return std::string();
}

RecordTablesCheck CheckRecordTables(const sqlite::Connection &connection) {
  namespace schema = record_schema;
  RecordTablesCheck check;
  // The schema query is the first read of the file: it tells an SQLite database from any other
  // file. Then every column that the readers read must be there.
  sqlite::Statement tables;
  tables.Prepare(connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN (?, ?, ?)",
                 "the table check");
  tables.BindText(1, schema::kTopicsTable).BindText(2, schema::kWritersTable).BindText(3, schema::kDataTable);
  if (tables.Step() != sqlite::StepResult::kRow) {
    check.kind = tables.status().primary_code() == SQLITE_NOTADB ? RecordTablesCheck::kNotADatabase
                                                                  : RecordTablesCheck::kUnreadable;
    check.detail = tables.status().message;
    return check;
  }
  if (tables.ColumnInt64(0) != 3) {
    check.kind = RecordTablesCheck::kMissingTables;
    return check;
  }
  static const char *const kColumnChecks[] = {
      "SELECT _id, topic_name, type_name, metastring, is_with_key FROM topics LIMIT 0",
      "SELECT _id, guid, topic_id, qos FROM writers LIMIT 0",
      "SELECT _id, topic_id, timestamp, serialized_data FROM data LIMIT 0",
  };
  for (const char *sql : kColumnChecks) {
    sqlite::Statement columns;
    const sqlite::Status prepared = columns.Prepare(connection, sql, "the column check");
    if (!prepared.ok()) {
      check.kind = RecordTablesCheck::kMissingColumns;
      check.detail = prepared.message;
      return check;
    }
  }
  return check;
}

}  // namespace rnr::core
