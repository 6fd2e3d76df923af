// What the record store's tests share: a record file in a fresh folder, a second connection to
// look at it as any SQLite client would, and samples to store.
#ifndef RNR_TESTS_STORE_FIXTURE_H
#define RNR_TESTS_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rnr/database.h"
#include "rnr/sqlite.h"
#include "test_support.h"

namespace rnr::test {

// An SQLite connection of its own to a file, as another program would have; closed when it goes.
class Peek {
 public:
  explicit Peek(const std::string &path);
  // Runs sql; fails the test on an error.
  void Exec(const std::string &sql);
  // The first column of the first row as an integer (0 when there is none).
  int64_t Int(const std::string &sql);
  // Every row, each column as text ("NULL" for a NULL).
  std::vector<std::vector<std::string>> Rows(const std::string &sql);

 private:
  sqlite::Connection db_;
};

// A sample of `size` bytes whose bytes tell its number, for checking that rows arrive whole; its
// buffer comes from `pool` when one is given.
core::RecordedData MakeSample(uint32_t topic_id, int64_t timestamp, size_t size, uint32_t number,
                              core::PayloadPool *pool = nullptr);
// Whether blob is what MakeSample(…, size, number) made.
bool SampleMatches(const void *blob, size_t blob_size, size_t size, uint32_t number);

class StoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("record.sqlite3"); }
  TempDir dir_;
};

}  // namespace rnr::test

#endif
