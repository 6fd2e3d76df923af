/*
 * Opens a second connection to a record file for the tests to query, and builds samples whose
 * bytes can be worked out again from their size and number. Checking a stored blob means making
 * the sample anew and comparing, so nothing has to be kept from the time of recording. Failures
 * are reported with EXPECT, so a helper carries on and still returns a value.
 */
#include "store_fixture.h"

#include <cstring>

namespace rnr::test {

Peek::Peek(const std::string &path) {
  EXPECT_TRUE(db_.Open(path, SQLITE_OPEN_READWRITE).ok()) << path;
  // The inserter's commits hold the file for a moment; a look at it waits for them to end, as
  // any reader of a file being recorded would.
  db_.SetBusyTimeout(5000);
}

void Peek::Exec(const std::string &sql) {
  const sqlite::Status status = db_.Exec(sql.c_str(), "running the test's statements");
  EXPECT_TRUE(status.ok()) << status.Text() << "\n" << sql;
}

int64_t Peek::Int(const std::string &sql) {
  sqlite::Statement s;
  EXPECT_TRUE(s.Prepare(db_, sql, "the test's query").ok()) << s.status().Text();
  return s.Step() == sqlite::StepResult::kRow ? s.ColumnInt64(0) : 0;
}

std::vector<std::vector<std::string>> Peek::Rows(const std::string &sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite::Statement s;
  EXPECT_TRUE(s.Prepare(db_, sql, "the test's query").ok()) << s.status().Text();
  while (s.Step() == sqlite::StepResult::kRow) {
    std::vector<std::string> row;
    for (int c = 0; c < s.ColumnCount(); ++c) row.push_back(s.IsNull(c) ? "NULL" : s.ColumnText(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

core::RecordedData MakeSample(uint32_t topic_id, int64_t timestamp, size_t size, uint32_t number,
                              core::PayloadPool *pool) {
  core::RecordedData d;
  d.topic_id = topic_id;
  d.timestamp = timestamp;
  if (pool != nullptr) {
    pool->Take(size, &d);
  } else {
    d.size = size;
    d.payload.reset(new uint8_t[size]);
  }
  for (size_t i = 0; i < size; ++i) d.payload[i] = static_cast<uint8_t>(number + i);
  // The pattern alone repeats every 256 numbers: 1 and 257 give the same bytes. The whole number
  // in front tells them apart, except in samples under four bytes.
  if (size >= sizeof number) std::memcpy(d.payload.get(), &number, sizeof number);
  return d;
}

bool SampleMatches(const void *blob, size_t blob_size, size_t size, uint32_t number) {
  core::RecordedData expected = MakeSample(0, 0, size, number);
  // An empty blob may come as a null pointer, which memcmp must not be given.
  return blob_size == size && (size == 0 || std::memcmp(blob, expected.payload.get(), size) == 0);
}

}  // namespace rnr::test
