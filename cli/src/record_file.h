// Read-only access to a record file for info, dump and the checks before a replay. The
// connection is opened read-only, so a wrong path never creates a file and nothing is written.
#ifndef RNR_CLI_RECORD_FILE_H
#define RNR_CLI_RECORD_FILE_H

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rnr::cli {

// One prepared statement; finalized with its owner. Values are bound, never spliced into SQL.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // False with the connection's error text in *error when the SQL cannot be prepared.
  bool Prepare(sqlite3 *db, const char *sql, std::string *error);
  bool BindInt64(int index, int64_t value);
  bool BindText(int index, const std::string &value);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  void Reset();
  sqlite3_stmt *get() const { return stmt_; }

  int64_t ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool ColumnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string ColumnText(int column) const;

 private:
  sqlite3_stmt *stmt_ = nullptr;
};

struct FileTopic {
  int64_t id = 0;
  std::string topic_name;
  std::string type_name;
  std::string metastring;                     // empty when the file holds none
  std::optional<bool> with_key;               // unknown until a writer of the topic was seen
  int64_t sample_count = 0;
  std::optional<int64_t> first_timestamp;     // nanoseconds since the Unix epoch
  std::optional<int64_t> last_timestamp;
};

// The main QoS of a recorded writer, as the integers its QoS text carries; absent where the
// text does not hold the path as an integer.
struct FileWriter {
  std::string guid;
  int64_t topic_id = 0;
  std::optional<int64_t> reliability, durability, ownership, ownership_strength, destination_order,
      liveliness, lease_sec, lease_nsec, deadline_sec, deadline_nsec;
};

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile &) = delete;
  RecordFile &operator=(const RecordFile &) = delete;

  // Opens an existing record file read-only and checks that it has the record tables. On failure
  // *error is a sentence naming the file and what is wrong with it.
  bool Open(const std::string &path, std::string *error);

  // Every topic in id order; with its sample count and time span when with_stats is set (a pass
  // over all samples).
  bool ReadTopics(std::vector<FileTopic> *topics, std::string *error, bool with_stats = true);
  bool ReadWriters(std::vector<FileWriter> *writers, std::string *error);
  // The recorded timestamps of all samples in storage (and replay) order.
  bool ReadTimestamps(std::vector<int64_t> *timestamps, std::string *error);

  sqlite3 *db() const { return db_; }
  const std::string &path() const { return path_; }
  std::string LastError() const;

 private:
  std::string path_;
  sqlite3 *db_ = nullptr;
};

}  // namespace rnr::cli

#endif
