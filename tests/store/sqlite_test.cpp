// The SQLite wrapper: failures that say what happened, statements that are reusable after every
// use, columns that read NULL safely, and transactions that never stay open by accident.
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store_fixture.h"

namespace rnr::test {
namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Status;
using sqlite::StepResult;

// A fresh file and table for each test. The column v has no declared type, so SQLite stores
// whatever is bound to it unconverted, and k is unique so that a repeated key is an easy way to
// make a step fail.
class SqliteTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Open(Path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).ok());
    ASSERT_TRUE(db_.Exec("CREATE TABLE t (k INTEGER UNIQUE, v)", "creating the test table").ok());
  }

  // Gives -1 when the query yields no row, so a failed count can't pass for a count of zero.
  int64_t Count(const char *sql) {
    Statement s;
    EXPECT_TRUE(s.Prepare(db_, sql, "the count").ok());
    return s.Step() == StepResult::kRow ? s.ColumnInt64(0) : -1;
  }

  Connection db_;
};

TEST_F(SqliteTest, FailuresCarryTheExtendedCodeTheEnginesMessageAndWhatWasBeingDone) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is opened below. It must not be empty: SQLite takes an empty file for an empty database.
  std::ofstream(dir_.File("text.sqlite3")) << std::string(200, 'x');
  Statement insert;
  ASSERT_TRUE(insert.Prepare(db_, "INSERT INTO t (k, v) VALUES (?, ?)", "the test insert").ok());
  // Leaves k = 1 in the table, the key that the "step" case runs into.
  ASSERT_EQ(insert.BindInt(1, 1).BindText(2, "one").Step(), StepResult::kDone);
  insert.Reset();

  // The order matters: "step" and "bind" share the insert above, and the checks after the loop
  // rely on the failure that "bind" leaves in it.
  const struct {
    const char *name;
    std::function<Status()> fail;
    int code;
    std::string message;
    std::string doing;
  } cases[] = {
      {"open", [&] { Connection c; return c.Open(dir_.File("no/such/folder"), SQLITE_OPEN_READONLY); },
       SQLITE_CANTOPEN, "unable to open database file", "opening " + dir_.File("no/such/folder")},
      {"not a database",
       [&] {
         Connection c;
         // Opening succeeds because SQLite doesn't read the file's header until a statement needs
         // it, so the failure appears at the prepare.
         EXPECT_TRUE(c.Open(dir_.File("text.sqlite3"), SQLITE_OPEN_READONLY).ok());
         Statement s;
         return s.Prepare(c, "SELECT 1 FROM sqlite_master", "the probe");
       },
       SQLITE_NOTADB, "file is not a database", "preparing the probe"},
      {"exec", [&] { return db_.Exec("DROP TABLE missing", "dropping"); }, SQLITE_ERROR,
       "no such table: missing", "dropping"},
      {"prepare",
       [&] {
         Statement s;
         return s.Prepare(db_, "SELECT x FROM t", "the probe");
       },
       SQLITE_ERROR, "no such column: x", "preparing the probe"},
      {"step",
       [&] {
         insert.BindInt(1, 1).BindNull(2).Step();
         return insert.status();
       },
       SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.k", "running the test insert"},
      {"bind",
       [&] {
         // Clears the UNIQUE failure of the case before, which would otherwise still be the one
         // reported.
         insert.Reset();
         // There are two parameters, so binding a third fails. The valid bind chained after it
         // must neither run the risk of hiding that failure nor change the parameter number in its
         // text.
         insert.BindInt(1, 2).BindInt64(3, 3).BindText(2, "never");
         return insert.status();
       },
       SQLITE_RANGE, "column index out of range", "binding parameter 3 of the test insert"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = c.fail();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.code, c.code);
    // An extended code holds its primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067,
    // and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(status.primary_code(), c.code & 0xff);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(status.doing, c.doing);
    EXPECT_EQ(status.Text(), c.doing + ": " + c.message);
  }
  // The failed bind keeps the statement from running at all, and its first failure is kept.
  EXPECT_EQ(insert.Step(), StepResult::kError);
  EXPECT_EQ(insert.status().code, SQLITE_RANGE);
  // Only the row inserted at the top is there: neither the repeated key 1 nor the key 2 of the
  // failed bind got in.
  EXPECT_EQ(Count("SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteTest, AResetStatementHasNothingBoundAndNoFailureLeft) {
  Statement insert;
  ASSERT_TRUE(insert.Prepare(db_, "INSERT INTO t (k, v) VALUES (?, ?)", "the test insert").ok());
  for (int k : {1, 1, 2}) {
    // Resets at the end of each pass, also after the failing one. Without it the failure of the
    // second pass would stop the third, and key 2 would be missing from the counts below.
    sqlite::ScopedReset reset(insert);
    insert.BindInt(1, k).BindText(2, "kept");
    insert.Step();  // the second one breaks the unique key
  }
  EXPECT_TRUE(insert.ok());
  // Unbound parameters are NULL: nothing of an earlier use leaks into the next.
  ASSERT_EQ(insert.BindInt(1, 3).Step(), StepResult::kDone);
  insert.Reset();
  // This is the row with k = 3. Had the text of the loop's last pass stayed bound, there would be
  // no NULL here and three rows of 'kept' below.
  EXPECT_EQ(Count("SELECT count(*) FROM t WHERE v IS NULL"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM t WHERE v = 'kept'"), 2);

  // A moved statement carries on; the one it left is empty and says so.
  Statement moved = std::move(insert);
  EXPECT_EQ(moved.BindInt(1, 4).Step(), StepResult::kDone);
  EXPECT_FALSE(insert.is_prepared());
  EXPECT_EQ(insert.Step(), StepResult::kError);
  EXPECT_EQ(insert.status().primary_code(), SQLITE_MISUSE);
}

// A rewound statement keeps its parameters for a caller that binds them all again, and forgets
// a failure as a reset does.
TEST_F(SqliteTest, ARewoundStatementKeepsItsParametersAndNoFailure) {
  Statement insert;
  ASSERT_TRUE(insert.Prepare(db_, "INSERT INTO t (k, v) VALUES (?, ?)", "the test insert").ok());
  ASSERT_EQ(insert.BindInt(1, 1).BindText(2, "kept").Step(), StepResult::kDone);
  insert.Rewind();
  // Nothing was bound since the rewind, so this step can break the unique key only if k = 1 is
  // still bound.
  EXPECT_EQ(insert.Step(), StepResult::kError);  // the same key again
  insert.Rewind();
  EXPECT_TRUE(insert.ok());
  // Only k is bound again; v still holds "kept" from the first use, which is why two rows are
  // counted below.
  ASSERT_EQ(insert.BindInt(1, 2).Step(), StepResult::kDone);
  insert.Reset();
  EXPECT_EQ(Count("SELECT count(*) FROM t WHERE v = 'kept'"), 2);
}

// Rows held in memory, read as a table: each step of a statement reads what the source holds
// then, in order, with NULLs and empty blobs as given; nothing of the table goes into the file.
TEST_F(SqliteTest, ARowSourceIsReadInOrderAtEachStepAndLeavesNothingInTheFile) {
  struct Rows : sqlite::RowSource {
    std::vector<std::pair<int64_t, std::optional<std::string>>> rows;
    size_t RowCount() const override { return rows.size(); }
    void Column(size_t row, int column, sqlite3_context *context) const override {
      const auto &[k, v] = rows[row];
      if (column == 0) return sqlite3_result_int64(context, k);
      if (!v) return sqlite3_result_null(context);
      // SQLITE_STATIC means the engine doesn't copy the bytes, so rows must not change while a
      // statement is reading them. The loop below replaces them only between a reset and the next
      // step. An empty string still has a non-null data(), which makes it an empty blob and not a
      // NULL.
      sqlite3_result_blob64(context, v->data(), v->size(), SQLITE_STATIC);
    }
  } source;
  ASSERT_TRUE(sqlite::AddRowSource(db_, "rows_in_memory", "k, v", &source).ok());
  Statement insert, noted;
  ASSERT_TRUE(insert.Prepare(db_, "INSERT INTO t (k, v) SELECT k, v FROM rows_in_memory", "the insert").ok());
  ASSERT_TRUE(
      noted.Prepare(db_, "SELECT count(*), sum(k) FROM rows_in_memory WHERE v IS NOT NULL", "the count").ok());
  // The length is given for the first blob because a plain C string would end at its leading zero
  // byte. The empty batch checks that a source without rows still lets the insert finish.
  const std::vector<std::vector<std::pair<int64_t, std::optional<std::string>>>> batches = {
      {{3, std::string("\x00\x01", 2)}, {1, std::nullopt}, {2, std::string()}},
      {},
      {{10, std::string(100000, 'x')}, {11, std::string("y")}},
  };
  for (const auto &batch : batches) {
    source.rows = batch;
    sqlite::ScopedReset reset(insert);
    ASSERT_EQ(insert.Step(), StepResult::kDone) << insert.status().Text();
  }
  Statement read;
  ASSERT_TRUE(read.Prepare(db_, "SELECT k, typeof(v), length(v) FROM t ORDER BY rowid", "the read").ok());
  std::string got;
  while (read.Step() == StepResult::kRow) {
    got += std::to_string(read.ColumnInt64(0)) + ":" + read.ColumnText(1) + ":" + read.ColumnText(2) + " ";
  }
  // The rowid follows the order of insertion, so 3, 1, 2 shows that rows were read in the source's
  // order and not sorted by k. The length of a NULL is NULL, which reads as empty text.
  EXPECT_EQ(got, "3:blob:2 1:null: 2:blob:0 10:blob:100000 11:blob:1 ");
  ASSERT_EQ(noted.Step(), StepResult::kRow);
  // Prepared before the source had rows but first stepped now, so it sees the last batch alone:
  // two rows, 10 + 11 = 21.
  EXPECT_EQ(noted.ColumnInt64(0), 2);
  EXPECT_EQ(noted.ColumnInt64(1), 21);
  noted.Reset();

  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'rows_in_memory'"), 0);
  Connection other;
  ASSERT_TRUE(other.Open(Path(), SQLITE_OPEN_READONLY).ok());
  Statement count;
  ASSERT_TRUE(count.Prepare(other, "SELECT count(*) FROM t", "the count").ok());
  ASSERT_EQ(count.Step(), StepResult::kRow);
  EXPECT_EQ(count.ColumnInt64(0), 5);
  // The table exists only for the connection it was added to, though both have the same file open.
  EXPECT_FALSE(count.Prepare(other, "SELECT * FROM rows_in_memory", "the other connection's read").ok());
}

TEST_F(SqliteTest, ColumnsReadEveryTypeAndNullWithoutSurprises) {
  Statement s;
  ASSERT_TRUE(s.Prepare(db_,
                        "SELECT NULL, 9223372036854775807, 'a\x01z', x'00ff', x'', '', ?1, ?2, ?3",
                        "the column probe")
                  .ok());
  // The length is explicit because the literal has a NUL in the middle, where a plain conversion
  // would stop.
  const std::string text("with\0nul", 8);
  const uint8_t bytes[] = {1, 2, 3};
  s.BindTextCopy(1, text).BindBlob(2, bytes, sizeof bytes).BindInt64(3, -5);
  ASSERT_EQ(s.Step(), StepResult::kRow);
  EXPECT_EQ(s.ColumnCount(), 9);
  EXPECT_TRUE(s.IsNull(0));
  EXPECT_EQ(s.ColumnText(0), "");
  // A NULL reads as the same 0 as a stored zero; only IsNull tells them apart.
  EXPECT_EQ(s.ColumnInt64(0), 0);
  EXPECT_EQ(s.ColumnBlob(0).data, nullptr);
  EXPECT_EQ(s.ColumnBlob(0).size, 0u);
  EXPECT_EQ(s.ColumnInt64(1), INT64_MAX);
  EXPECT_EQ(s.ColumnType(1), SQLITE_INTEGER);
  EXPECT_EQ(s.ColumnText(2), "a\x01z");
  const Statement::Blob blob = s.ColumnBlob(3);
  ASSERT_EQ(blob.size, 2u);
  EXPECT_EQ(blob.data[1], 0xff);
  EXPECT_EQ(s.ColumnBlob(4).size, 0u);
  // An empty string is a value, not a NULL.
  EXPECT_FALSE(s.IsNull(5));
  EXPECT_EQ(s.ColumnText(6), text);  // whole, past the NUL
  EXPECT_EQ(s.ColumnBlob(7).size, 3u);
  EXPECT_EQ(s.ColumnType(7), SQLITE_BLOB);
  EXPECT_EQ(s.ColumnInt(8), -5);
  EXPECT_EQ(s.Step(), StepResult::kDone);
}

TEST_F(SqliteTest, ATransactionIsRolledBackUnlessCommitted) {
  {
    sqlite::Transaction dropped(db_);
    ASSERT_TRUE(dropped.Begin().ok());
    EXPECT_TRUE(dropped.IsOpen());
    ASSERT_TRUE(db_.Exec("INSERT INTO t (k) VALUES (1)", "inserting").ok());
  }
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(Count("SELECT count(*) FROM t"), 0);

  {
    sqlite::Transaction kept(db_);
    ASSERT_TRUE(kept.Begin().ok());
    ASSERT_TRUE(db_.Exec("INSERT INTO t (k) VALUES (2)", "inserting").ok());
    ASSERT_TRUE(kept.Commit().ok());
    // With begun cleared, the guard has nothing left to roll back when it goes, and the row stays.
    EXPECT_FALSE(kept.begun());
  }
  EXPECT_EQ(Count("SELECT count(*) FROM t"), 1);

  // The engine ends a transaction on its own when a statement asks for it: the guard sees that.
  ASSERT_TRUE(db_.Exec("CREATE TRIGGER undo BEFORE INSERT ON t WHEN NEW.k = 99 "
                       "BEGIN SELECT RAISE(ROLLBACK, 'undone'); END",
                       "creating the trigger")
                  .ok());
  sqlite::Transaction undone(db_);
  ASSERT_TRUE(undone.Begin().ok());
  EXPECT_EQ(db_.Exec("INSERT INTO t (k) VALUES (99)", "inserting").message, "undone");
  // begun tells what the guard did, IsOpen whether the transaction is still there. They differ
  // here because RAISE(ROLLBACK) ended it behind the guard's back; Rollback then brings them
  // together again.
  EXPECT_TRUE(undone.begun());
  EXPECT_FALSE(undone.IsOpen());
  undone.Rollback();
  EXPECT_FALSE(undone.begun());
}

TEST_F(SqliteTest, BeginIsBusyWhileAnotherConnectionWritesAndWorksOnceItIsDone) {
  Connection other;
  ASSERT_TRUE(other.Open(Path(), SQLITE_OPEN_READWRITE).ok());
  sqlite::Transaction holder(other);
  // Begin takes the write lock at once: holder has written nothing, yet the other Begin below is
  // already refused.
  ASSERT_TRUE(holder.Begin().ok());

  // Kept short because waiting longer can't help: holder is committed further down by this same
  // thread.
  db_.SetBusyTimeout(50);
  sqlite::Transaction waiting(db_);
  const Status busy = waiting.Begin();
  EXPECT_EQ(busy.primary_code(), SQLITE_BUSY) << busy.Text();
  EXPECT_FALSE(waiting.begun());

  ASSERT_TRUE(holder.Commit().ok());
  // The same guard is used again, so a refused Begin must leave it fit for another try.
  ASSERT_TRUE(waiting.Begin().ok());
  EXPECT_TRUE(waiting.Commit().ok());
}

}  // namespace
}  // namespace rnr::test
