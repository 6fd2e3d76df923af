// Tables written as b-tree pages by the merge's page writer, into files the engine made: every
// tree shape (empty, one leaf, interior levels with full and nearly empty last pages, payloads
// spilling into overflow chains) must pass the engine's integrity check, read back row by row,
// and take further rows from the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rnr/sqlite.h"
#include "table_page_writer.h"
#include "test_support.h"

namespace rnr::test {
namespace {

using core::IntegerSerialType;
using core::IntegerSize;
using core::PutInteger;
using core::PutVarint;
using core::VarintSize;

// Row i of the test table: (rowid 3i + 1, a = i * 1001 - 500, b = bytes of a size that now and
// then needs overflow pages).
int64_t RowId(int i) { return 3 * int64_t{i} + 1; }
std::string Bytes(int i, int page_size) {
  const size_t size = i % 37 == 5 ? 3 * static_cast<size_t>(page_size) + static_cast<size_t>(i % 11) : 10 + i % 50;
  std::string b(size, '\0');
  for (size_t k = 0; k < size; ++k) b[k] = static_cast<char>('a' + (i + k) % 26);
  return b;
}

// The record of (NULL, a, b) as the engine stores an (id INTEGER PRIMARY KEY, a, b BLOB) row.
std::vector<uint8_t> Record(int64_t a, const std::string &b) {
  const uint64_t a_type = IntegerSerialType(a), b_type = 12 + 2 * static_cast<uint64_t>(b.size());
  const size_t header = 1 + 1 + 1 + VarintSize(b_type);
  std::vector<uint8_t> r(header + IntegerSize(a_type) + b.size());
  size_t at = 0;
  r[at++] = static_cast<uint8_t>(header);
  r[at++] = 0;
  r[at++] = static_cast<uint8_t>(a_type);
  at += PutVarint(r.data() + at, b_type);
  PutInteger(r.data() + at, a, IntegerSize(a_type));
  at += IntegerSize(a_type);
  std::copy(b.begin(), b.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
  return r;
}

std::vector<std::string> Rows(sqlite::Connection &db, const std::string &sql) {
  sqlite::Statement select;
  EXPECT_TRUE(select.Prepare(db, sql, "the test query").ok()) << sql;
  std::vector<std::string> rows;
  while (select.Step() == sqlite::StepResult::kRow) {
    std::string row;
    for (int c = 0; c < select.ColumnCount(); ++c) row += (c == 0 ? "" : "|") + select.ColumnText(c);
    rows.push_back(row);
  }
  EXPECT_TRUE(select.status().ok()) << select.status().Text();
  return rows;
}

// Writes `count` rows into each of two tables (their pages interleave in the file).
void WriteTables(const std::string &path, int page_size, int count) {
  uint32_t roots[2] = {0, 0};
  {
    sqlite::Connection db;
    ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).ok());
    const std::string setup = "PRAGMA page_size=" + std::to_string(page_size) +
                              "; PRAGMA journal_mode=OFF; CREATE TABLE t (id INTEGER PRIMARY KEY, a, b BLOB);"
                              "CREATE TABLE u (id INTEGER PRIMARY KEY, a, b BLOB)";
    ASSERT_TRUE(db.Exec(setup.c_str(), "making the tables").ok());
    const std::vector<std::string> root = Rows(db, "SELECT rootpage FROM sqlite_master ORDER BY name");
    ASSERT_EQ(root.size(), 2u);
    roots[0] = static_cast<uint32_t>(std::stoul(root[0]));
    roots[1] = static_cast<uint32_t>(std::stoul(root[1]));
  }
  core::PageFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, &error)) << error;
  core::TablePageWriter t(file, roots[0]), u(file, roots[1]);
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> r = Record(int64_t{i} * 1001 - 500, Bytes(i, page_size));
    ASSERT_TRUE(t.AddRow(RowId(i), r.data(), r.size(), &error)) << error;
    if (i % 3 == 0) {
      ASSERT_TRUE(u.AddRow(RowId(i), r.data(), r.size(), &error)) << error;
    }
  }
  ASSERT_TRUE(t.Finish(&error)) << error;
  ASSERT_TRUE(u.Finish(&error)) << error;
  ASSERT_TRUE(file.Finish(&error)) << error;
}

TEST(TablePageWriter, TablesOfEveryShapePassTheEnginesCheckReadBackAndTakeMoreRows) {
  // With 512-byte pages a leaf holds about 10 small rows and an interior page about 60 keys:
  // the counts below give no leaf, one, two, a last interior page of one or two children, and
  // three levels.
  std::vector<std::pair<int, int>> cases;  // (page size, rows)
  for (int n : {0, 1, 2, 9, 10, 11, 12, 25, 40000}) cases.emplace_back(512, n);
  for (int n = 500; n <= 800; n += 3) cases.emplace_back(512, n);
  for (int n : {0, 1, 150, 151, 20000}) cases.emplace_back(16384, n);
  TempDir dir;
  for (const auto &[page_size, count] : cases) {
    SCOPED_TRACE(std::to_string(page_size) + "-byte pages, " + std::to_string(count) + " rows");
    const std::string path = dir.File("t" + std::to_string(page_size) + "_" + std::to_string(count) + ".sqlite3");
    WriteTables(path, page_size, count);
    if (testing::Test::HasFatalFailure()) return;
    sqlite::Connection db;
    ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READWRITE).ok());
    EXPECT_EQ(Rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
      expected.push_back(std::to_string(RowId(i)) + "|" + std::to_string(int64_t{i} * 1001 - 500) + "|" +
                         Bytes(i, page_size));
    }
    EXPECT_EQ(Rows(db, "SELECT id, a, CAST(b AS TEXT) FROM t ORDER BY id"), expected);
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM u"), std::vector<std::string>{std::to_string((count + 2) / 3)});
    ASSERT_TRUE(db.Exec("INSERT INTO t (a, b) VALUES (7, zeroblob(2000)); INSERT INTO u (a) VALUES (8)", "adding").ok());
    EXPECT_EQ(Rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM t"), std::vector<std::string>{std::to_string(count + 1)});
  }
}

}  // namespace
}  // namespace rnr::test
