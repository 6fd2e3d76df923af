#include "rnr/database_stream.h"

#include <sqlite3.h>

#include <utility>

namespace rnr::core {

DatabaseStream::DatabaseStream(sqlite3 *connection) : connection_(connection), statement_(nullptr) {
  // A file without a readable data table leaves the statement empty: the stream is then empty.
  sqlite3_prepare_v2(connection_, "SELECT _id, topic_id, timestamp, serialized_data FROM data", -1, &statement_,
                     nullptr);
}

DatabaseStream::~DatabaseStream() { sqlite3_finalize(statement_); }

DatabaseStream::DatabaseStream(DatabaseStream &&other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

DatabaseStream &DatabaseStream::operator=(DatabaseStream &&other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = other.connection_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

bool DatabaseStream::Next(StreamedData *out) {
  if (statement_ == nullptr) return false;
  if (sqlite3_step(statement_) != SQLITE_ROW) return false;
  out->row_id = sqlite3_column_int64(statement_, 0);
  out->topic_id = static_cast<uint32_t>(sqlite3_column_int(statement_, 1));
  out->timestamp = sqlite3_column_int64(statement_, 2);
  // The pointer first, then the length: asking for the length first could convert the value.
  out->data = static_cast<const uint8_t *>(sqlite3_column_blob(statement_, 3));
  out->size = static_cast<uint32_t>(sqlite3_column_bytes(statement_, 3));
  return true;
}

}  // namespace rnr::core
