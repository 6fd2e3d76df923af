#include "rnr/database_stream.h"

namespace rnr::core {

DatabaseStream::DatabaseStream(const sqlite::Connection &connection) {
  // A file without a readable data table leaves the statement empty: the stream is then empty.
  failure_ = statement_.Prepare(connection, "SELECT _id, topic_id, timestamp, serialized_data FROM data",
                                "the sample stream");
}

DatabaseStream::DatabaseStream(const sqlite::Connection &connection, int64_t from_ns, int64_t until_ns) {
  // ORDER BY the row id keeps storage order whatever index a file may carry; it costs nothing on
  // the table's own order.
  failure_ = statement_.Prepare(connection,
                                "SELECT _id, topic_id, timestamp, serialized_data FROM data "
                                "WHERE timestamp >= ?1 AND timestamp < ?2 ORDER BY _id",
                                "the sample stream");
  if (failure_.ok()) statement_.BindInt64(1, from_ns).BindInt64(2, until_ns);
}

bool DatabaseStream::Next(StreamedData *out) {
  if (statement_.Step() != sqlite::StepResult::kRow) return false;
  out->row_id = statement_.ColumnInt64(0);
  out->topic_id = static_cast<uint32_t>(statement_.ColumnInt(1));
  out->timestamp = statement_.ColumnInt64(2);
  const sqlite::Statement::Blob bytes = statement_.ColumnBlob(3);
  out->data = bytes.data;
  out->size = static_cast<uint32_t>(bytes.size);
  return true;
}

}  // namespace rnr::core
