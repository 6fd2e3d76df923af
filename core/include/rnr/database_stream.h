// Reads the samples of a record file once, front to back, without copying their bytes.
#ifndef RNR_CORE_DATABASE_STREAM_H
#define RNR_CORE_DATABASE_STREAM_H

#include <cstdint>
#include <string>

#include "rnr/sqlite.h"

namespace rnr::core {

// One stored sample as the stream hands it out. `data` is borrowed from the stream's current
// row: it is valid until the next Next() on the same stream or until the stream goes.
struct StreamedData {
  int64_t row_id = 0;              // data._id
  int64_t timestamp = 0;           // nanoseconds since the Unix epoch, when it was recorded
  uint32_t topic_id = 0;           // topics._id; 0 when the row has none
  uint32_t size = 0;               // bytes at data
  const uint8_t *data = nullptr;   // null when the row holds no bytes
  // With sources (below): the writer the sample came from (writers._id, 0: not known) and the
  // source timestamp it gave (nanoseconds since the Unix epoch, -1: not known).
  uint32_t writer_id = 0;
  int64_t source_timestamp = -1;
};

// The rows a replay can send: a timestamp that is a whole number of nanoseconds and a topic_id
// that names a topics row (within 32 bits); an SQL condition on the data table.
inline constexpr char kReplayableRows[] =
    "typeof(timestamp) = 'integer' AND typeof(topic_id) = 'integer' AND topic_id BETWEEN 1 AND 4294967295 AND "
    "topic_id IN (SELECT _id FROM topics)";

// The rows of a file that a replay cannot send, by reason (a row with both faults counts under
// its timestamp).
struct UnreplayableRows {
  uint64_t bad_timestamp = 0;  // text, a real number or NULL: no time to send it at
  uint64_t bad_topic = 0;      // no topic (NULL, not an integer, or no topics row of that id)
  uint64_t total() const { return bad_timestamp + bad_topic; }
  // "1 whose timestamp is no whole number of nanoseconds and 2 whose topic_id names no topic of
  // the file"; empty when there are none.
  std::string Text() const;
};
// Counts them in the file; false with *error when it cannot be read.
bool CountUnreplayableRows(const sqlite::Connection &connection, UnreplayableRows *out, sqlite::Status *error);

// Rows come in ascending data._id, the order in which they were stored. The connection is
// borrowed: the Database that made the stream must outlive it. Used by one thread at a time.
class DatabaseStream {
 public:
  // Prepares the query; when that fails the stream is empty and Next() returns false.
  explicit DatabaseStream(const sqlite::Connection &connection);
  // Only the replayable rows (kReplayableRows) recorded in [from_ns, until_ns), still in storage
  // order; an until_ns of INT64_MAX takes the rows stamped with it too.
  DatabaseStream(const sqlite::Connection &connection, int64_t from_ns, int64_t until_ns);
  // The same with each row's writer and source timestamp, from the file's table of sample
  // sources, which the file must have.
  struct WithSources {};
  DatabaseStream(const sqlite::Connection &connection, int64_t from_ns, int64_t until_ns, WithSources);

  // Fills *out with the next row and returns true; false at the end of the table or on an
  // error, leaving *out as it was. Once it returned false, do not call it again.
  bool Next(StreamedData *out);

  // Why the stream ended early: the failure of its query (it could not be prepared, or a step
  // failed: a file cut short or overwritten while it is read); ok at the end of the rows.
  const sqlite::Status &status() const { return failure_.ok() ? statement_.status() : failure_; }

 private:
  sqlite::Statement statement_;  // empty when the query could not be prepared
  sqlite::Status failure_;       // the preparation's failure
  bool with_sources_ = false;
};

// Whether the file has a table of sample sources with at least one row.
bool HasSampleSources(const sqlite::Connection &connection);

}  // namespace rnr::core

#endif
