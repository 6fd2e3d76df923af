/*
 * Reads the rows of a database's `data` table one by one, and answers two side questions: whether
 * sample sources are there, and how many rows cannot be replayed. The constructors prepare a
 * statement and keep the outcome in failure_; Next then steps it and fills the caller's struct.
 * Next reads columns by position, so each SELECT list must keep the order 0 to 3, with 4 and 5
 * added when sources are joined.
 */
#include "rnr/database_stream.h"

namespace rnr::core {

DatabaseStream::DatabaseStream(const sqlite::Connection &connection) {
  // A file without a readable data table leaves the statement empty: the stream is then empty.
  failure_ = statement_.Prepare(connection, "SELECT _id, topic_id, timestamp, serialized_data FROM data",
                                "the sample stream");
}

// The window is half open: from 100 until 200 gives rows stamped 100 and 199, but not 200. The
// largest int64 as until_ns means no end, so a row with that very timestamp is also included,
// which the `<` alone would drop.
DatabaseStream::DatabaseStream(const sqlite::Connection &connection, int64_t from_ns, int64_t until_ns) {
  // ORDER BY the row id keeps storage order whatever index a file may carry; it costs nothing on
  // the table's own order.
  failure_ = statement_.Prepare(connection,
                                std::string("SELECT _id, topic_id, timestamp, serialized_data FROM data WHERE ") +
                                    kReplayableRows +
                                    " AND timestamp >= ?1 AND (timestamp < ?2 OR ?2 = 9223372036854775807) ORDER BY _id",
                                "the sample stream");
  if (failure_.ok()) statement_.BindInt64(1, from_ns).BindInt64(2, until_ns);
}

// The LEFT JOIN keeps a data row that has no source row; its columns 4 and 5 are then NULL, which
// Next checks. Preparing fails when the file has no rnr_sample_sources table.
DatabaseStream::DatabaseStream(const sqlite::Connection &connection, int64_t from_ns, int64_t until_ns, WithSources)
    : with_sources_(true) {
  // The same rows as above; the sources' table has no column of the same name as data's.
  failure_ = statement_.Prepare(connection,
                                std::string("SELECT d._id, d.topic_id, d.timestamp, d.serialized_data, s.writer_id, "
                                            "s.source_timestamp FROM data AS d LEFT JOIN rnr_sample_sources AS s ON "
                                            "s.data_id = d._id WHERE ") +
                                    kReplayableRows +
                                    " AND timestamp >= ?1 AND (timestamp < ?2 OR ?2 = 9223372036854775807) ORDER BY d._id",
                                "the sample stream");
  if (failure_.ok()) statement_.BindInt64(1, from_ns).BindInt64(2, until_ns);
}

// A missing table makes the preparation fail, which counts as "no sources", just like a table
// without rows.
bool HasSampleSources(const sqlite::Connection &connection) {
  sqlite::Statement query;
  if (!query.Prepare(connection, "SELECT EXISTS (SELECT 1 FROM rnr_sample_sources)", "the sample source check").ok()) {
    return false;
  }
  return query.Step() == sqlite::StepResult::kRow && query.ColumnInt(0) != 0;
}

bool DatabaseStream::Next(StreamedData *out) {
  if (statement_.Step() != sqlite::StepResult::kRow) return false;
  out->row_id = statement_.ColumnInt64(0);
  out->topic_id = static_cast<uint32_t>(statement_.ColumnInt(1));
  out->timestamp = statement_.ColumnInt64(2);
  const sqlite::Statement::Blob bytes = statement_.ColumnBlob(3);
  out->data = bytes.data;
  out->size = static_cast<uint32_t>(bytes.size);
  // Set anew for each row: a caller may pass the same struct again, and a row without a source
  // would otherwise show the writer of the row before.
  out->writer_id = 0;
  out->source_timestamp = -1;
  // with_sources_ comes first, because the statements without the join have no column 4 to ask
  // about.
  if (with_sources_ && !statement_.IsNull(4)) {
    out->writer_id = static_cast<uint32_t>(statement_.ColumnInt64(4));
    out->source_timestamp = statement_.ColumnInt64(5);
  }
  return true;
}

std::string UnreplayableRows::Text() const {
  std::string text;
  if (bad_timestamp > 0) text += std::to_string(bad_timestamp) + " whose timestamp is no whole number of nanoseconds";
  if (bad_topic > 0) {
    text += (text.empty() ? "" : " and ") + std::to_string(bad_topic) + " whose topic_id names no topic of the file";
  }
  return text;
}

// Each row is counted at most once: a row whose timestamp is text and whose topic is unknown adds
// to bad_timestamp only, as the second sum asks for an integer timestamp. The coalesce turns the
// NULL that sum gives on an empty table into 0.
bool CountUnreplayableRows(const sqlite::Connection &connection, UnreplayableRows *out, sqlite::Status *error) {
  sqlite::Statement count;
  sqlite::Status status = count.Prepare(
      connection,
      std::string("SELECT coalesce(sum(typeof(timestamp) != 'integer'), 0), coalesce(sum(typeof(timestamp) = 'integer' "
                  "AND NOT (") + kReplayableRows + ")), 0) FROM data",
      "the count of rows that cannot be replayed");
  // An aggregate without GROUP BY yields one row even for an empty table, so no row here means a
  // failed step.
  if (status.ok() && count.Step() != sqlite::StepResult::kRow) status = count.status();
  if (!status.ok()) {
    *error = status;
    return false;
  }
  out->bad_timestamp = static_cast<uint64_t>(count.ColumnInt64(0));
  out->bad_topic = static_cast<uint64_t>(count.ColumnInt64(1));
  return true;
}

}  // namespace rnr::core
