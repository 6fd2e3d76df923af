/*
 * Opens a SQLite record file, refusing the wrong paths that can be told apart early, and reads its
 * topics, writers, timestamps and loss counts through the one connection that a successful Open
 * leaves ready. The readers don't depend on one another and may be called in whatever order a
 * command needs. Each returns false with a sentence in *error when its rows can't be read to the
 * end. Topics, writers and timestamps are gathered in a local vector and moved to the caller after
 * the last row, so a failure leaves the caller's vector as it was.
 */
#include "record_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "rnr/record_file_open.h"
#include "rnr/record_schema.h"

namespace rnr::cli {

// The path is stored before the checks because the readers put path_ in front of their own error
// texts.
bool RecordFile::Open(const std::string &path, std::string *error, bool writable) {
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
  // SQLite takes a zero-byte file for a valid empty database, so the opening below would not
  // object to it.
  if (st.st_size == 0) {
    *error = path + " is empty (0 bytes): it holds no recording (a file that an interrupted recording had only "
                    "begun, for instance); remove it";
    return false;
  }
  // A file that a recording left in write-ahead-log mode is an ordinary one again from here on.
  if (writable) core::LeaveWriteAheadLog(path);
  // SQLITE_OPEN_CREATE is left out, so a file that vanishes after the stat above gives an error
  // instead of a new empty database.
  const sqlite::Status opened =
      writable ? connection_.Open(path, SQLITE_OPEN_READWRITE) : core::OpenRecordFileForReading(connection_, path);
  if (!opened.ok()) {
    *error = path + ": cannot open: " + opened.message;
    return false;
  }
  // A recording may be writing the file right now: wait for its short write locks rather than
  // fail at once.
  connection_.SetBusyTimeout(2000);

  // SQLite reads a file's content at the first query, not when it opens it, so a file that is no
  // database at all may show up first here. The busy timeout has to be set before this, as these
  // are already queries.
  const core::RecordTablesCheck check = core::CheckRecordTables(connection_);
  if (check.kind == core::RecordTablesCheck::kUnreadable) {
    *error = path + ": cannot read: " + check.detail;
    return false;
  }
  if (!check.ok()) {
    *error = path + " is " + check.Text();
    return false;
  }
  return true;
}

// Reads the topic rows first, then adds up the samples in a second query. Without with_stats the
// counts stay 0 and both timestamps stay absent, which then says nothing about whether the topic
// has samples.
bool RecordFile::ReadTopics(std::vector<FileTopic> *topics, std::string *error, bool with_stats) {
  sqlite::Statement stmt;
  stmt.Prepare(connection_, "SELECT _id, topic_name, type_name, metastring, is_with_key FROM topics ORDER BY _id",
               "the topic list");
  std::vector<FileTopic> result;
  std::map<int64_t, size_t> index;
  sqlite::StepResult step;
  while ((step = stmt.Step()) == sqlite::StepResult::kRow) {
    FileTopic t;
    t.id = stmt.ColumnInt64(0);
    t.topic_name = stmt.ColumnText(1);
    t.type_name = stmt.ColumnText(2);
    t.metastring = stmt.ColumnText(3);
    // NULL leaves with_key without a value, so unknown stays distinct from 0, which becomes false.
    if (!stmt.IsNull(4)) t.with_key = stmt.ColumnInt64(4) != 0;
    // The position is taken before the push, so the first topic gets 0. Positions stay right when
    // the vector grows, where pointers to its elements would not.
    index[t.id] = result.size();
    result.push_back(std::move(t));
  }
  if (step != sqlite::StepResult::kDone) {
    *error = path_ + ": cannot read topics: " + stmt.status().message;
    return false;
  }
  if (with_stats) {
    // One pass over the samples, summed here: a GROUP BY would have the engine sort every row,
    // blob and all, through a temporary file, and length() of a blob reads only the row's header.
    sqlite::Statement samples;
    samples.Prepare(connection_, "SELECT topic_id, timestamp, length(serialized_data) FROM data", "the sample figures");
    while ((step = samples.Step()) == sqlite::StepResult::kRow) {
      auto at = index.find(samples.ColumnInt64(0));
      // A sample whose topic_id has no row in topics counts for no topic.
      if (at == index.end()) continue;
      FileTopic &t = result[at->second];
      const int64_t timestamp = samples.ColumnInt64(1);
      t.sample_count += 1;
      t.byte_count += samples.ColumnInt64(2);
      // Earliest and latest are found by comparing, not by row order: timestamps 30, 10, 20 give
      // 10 and 30.
      if (!t.first_timestamp || timestamp < *t.first_timestamp) t.first_timestamp = timestamp;
      if (!t.last_timestamp || timestamp > *t.last_timestamp) t.last_timestamp = timestamp;
    }
    if (step != sqlite::StepResult::kDone) {
      *error = path_ + ": cannot read the samples: " + samples.status().message;
      return false;
    }
  }
  *topics = std::move(result);
  return true;
}

// Two queries make one result: the first gives a row per writer with its single values, the second
// a row per partition name, joined to the writers by row id. The column numbers below follow the
// order of the SELECT list, so a column added in its middle shifts those after it.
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
      "  CASE WHEN json_valid(qos) THEN json_extract(qos, '$.deadline.period.nanosec') END, _id "
      "FROM writers ORDER BY _id";
  sqlite::Statement stmt;
  stmt.Prepare(connection_, kSql, "the writer list");
  // json_extract hands back the type that the JSON value has. A missing path (NULL) or a text such
  // as "1" therefore becomes absent here, where ColumnInt64 alone would turn the NULL into a
  // believable 0.
  auto integer = [&stmt](int column) -> std::optional<int64_t> {
    if (stmt.ColumnType(column) != SQLITE_INTEGER) return std::nullopt;
    return stmt.ColumnInt64(column);
  };
  std::vector<FileWriter> result;
  sqlite::StepResult step;
  while ((step = stmt.Step()) == sqlite::StepResult::kRow) {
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
    w.row_id = stmt.ColumnInt64(12);
    result.push_back(std::move(w));
  }
  // The partitions of each writer's publisher, kept in its QoS text beside the policies.
  if (step == sqlite::StepResult::kDone && !result.empty()) {
    sqlite::Statement partitions;
    partitions.Prepare(connection_,
                       "SELECT w._id, p.value FROM writers AS w, "
                       "json_each(CASE WHEN json_valid(w.qos) THEN w.qos ELSE '{}' END, '$.partition.name') AS p "
                       "WHERE p.type = 'text' ORDER BY w._id, p.key",
                       "the writer partitions");
    std::map<int64_t, size_t> index;
    for (size_t i = 0; i < result.size(); ++i) index[result[i].row_id] = i;
    while ((step = partitions.Step()) == sqlite::StepResult::kRow) {
      auto at = index.find(partitions.ColumnInt64(0));
      // A recording may add a writer between the two queries; its partitions find no entry here
      // and are passed over.
      if (at != index.end()) result[at->second].partitions.push_back(partitions.ColumnText(1));
    }
    if (step != sqlite::StepResult::kDone) {
      *error = path_ + ": cannot read the writers' partitions: " + partitions.status().message;
      return false;
    }
  }
  // If the writer query failed, the partition block was skipped and step still holds that failure;
  // if the block ran, step is kDone by now.
  if (step != sqlite::StepResult::kDone) {
    *error = path_ + ": cannot read writers: " + stmt.status().message;
    return false;
  }
  *writers = std::move(result);
  return true;
}

// Timestamps come in _id order and are not sorted by time, so a value may be smaller than the one
// before it.
bool RecordFile::ReadTimestamps(std::vector<int64_t> *timestamps, std::string *error) {
  sqlite::Statement stmt;
  stmt.Prepare(connection_, "SELECT timestamp FROM data ORDER BY _id", "the timestamp list");
  std::vector<int64_t> result;
  sqlite::StepResult step;
  while ((step = stmt.Step()) == sqlite::StepResult::kRow) result.push_back(stmt.ColumnInt64(0));
  if (step != sqlite::StepResult::kDone) {
    *error = path_ + ": cannot read samples: " + stmt.status().message;
    return false;
  }
  *timestamps = std::move(result);
  return true;
}

// Returning true with no map means the file has no such table; true with an empty map means the
// table is there but has no rows. The map is filled in place, so it is to be used only after true.
bool RecordFile::ReadLostCounts(std::optional<std::map<int64_t, int64_t>> *lost, std::string *error) {
  lost->reset();
  sqlite::Statement present;
  sqlite::Status status = present.Prepare(connection_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                          "looking for the table of losses");
  if (status.ok()) present.BindText(1, core::record_schema::kLostSamplesTable);
  // count(*) gives one row even when nothing matches, so a step without a row is an error and not
  // a missing table.
  if (!status.ok() || present.Step() != sqlite::StepResult::kRow) {
    *error = path_ + ": " + (status.ok() ? present.status() : status).Text();
    return false;
  }
  if (present.ColumnInt64(0) == 0) return true;
  sqlite::Statement rows;
  // SQLite can't bind a table name as a parameter, so it is spelled out here and has to stay equal
  // to kLostSamplesTable, which the check above looks for.
  status = rows.Prepare(connection_, "SELECT topic_id, lost FROM rnr_lost_samples", "reading the table of losses");
  if (!status.ok()) {
    *error = path_ + ": " + status.Text();
    return false;
  }
  // Created before the loop so that a table without rows still yields a map. Should a topic_id
  // occur twice, the row read last wins.
  lost->emplace();
  sqlite::StepResult step;
  while ((step = rows.Step()) == sqlite::StepResult::kRow) (**lost)[rows.ColumnInt64(0)] = rows.ColumnInt64(1);
  if (step == sqlite::StepResult::kError) {
    *error = path_ + ": " + rows.status().Text();
    return false;
  }
  return true;
}

}  // namespace rnr::cli
