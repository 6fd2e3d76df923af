#include "store_fixture.h"

#include <cstring>

namespace rnr::test {

Peek::Peek(const std::string &path) {
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
}

Peek::~Peek() { sqlite3_close_v2(db_); }

void Peek::Exec(const std::string &sql) {
  char *error = nullptr;
  EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
  sqlite3_free(error);
}

int64_t Peek::Int(const std::string &sql) {
  sqlite3_stmt *s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  int64_t value = 0;
  if (s != nullptr && sqlite3_step(s) == SQLITE_ROW) value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return value;
}

std::vector<std::vector<std::string>> Peek::Rows(const std::string &sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt *s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      const unsigned char *text = sqlite3_column_text(s, c);
      row.push_back(text ? reinterpret_cast<const char *>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return rows;
}

core::RecordedData MakeSample(uint32_t topic_id, int64_t timestamp, size_t size, uint32_t number) {
  core::RecordedData d;
  d.topic_id = topic_id;
  d.timestamp = timestamp;
  d.size = size;
  d.payload.reset(new uint8_t[size]);
  for (size_t i = 0; i < size; ++i) d.payload[i] = static_cast<uint8_t>(number + i);
  if (size >= sizeof number) std::memcpy(d.payload.get(), &number, sizeof number);
  return d;
}

bool SampleMatches(const void *blob, size_t blob_size, size_t size, uint32_t number) {
  core::RecordedData expected = MakeSample(0, 0, size, number);
  return blob_size == size && (size == 0 || std::memcmp(blob, expected.payload.get(), size) == 0);
}

}  // namespace rnr::test
