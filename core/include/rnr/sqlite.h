// The one way this system talks to SQLite: a connection, its prepared statements, a transaction
// and the connection's lock, each owning its handle. Failures come back as a Status that carries
// the engine's extended result code, its message and what was being done; nothing throws.
#ifndef RNR_CORE_SQLITE_H
#define RNR_CORE_SQLITE_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rnr::sqlite {

// Success, or what went wrong.
struct Status {
  int code = SQLITE_OK;  // the engine's extended result code, e.g. SQLITE_CONSTRAINT_UNIQUE
  std::string message;   // the engine's text for it (sqlite3_errmsg at the time of the failure)
  std::string doing;     // what failed, e.g. "preparing the topic insert"

  bool ok() const { return code == SQLITE_OK; }
  // The primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...), which callers branch on.
  int primary_code() const { return code & 0xff; }
  // "<doing>: <message>", or "" when ok.
  std::string Text() const;
};

// One open database connection; closed when it goes. Every Statement and Transaction made on it
// must go first. Safe to use from several threads at once (the engine's serialized mode).
class Connection {
 public:
  Connection() = default;
  ~Connection() { Close(); }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Opens `path` with SQLITE_OPEN_* flags and the default file system. On failure the
  // connection stays closed.
  Status Open(const std::string &path, int flags);
  // Closes the connection, if open; its statements must be gone.
  void Close();
  bool is_open() const { return db_ != nullptr; }
  // How long a statement waits for a lock that another connection holds before it fails with
  // SQLITE_BUSY.
  void SetBusyTimeout(int milliseconds);
  // Runs one or more statements that return no rows; `doing` names them in a failure.
  Status Exec(const char *sql, std::string_view doing);
  // The row id of the latest insert on this connection, by whichever thread: hold a
  // ConnectionLock across the insert and this call.
  int64_t LastInsertRowId() const;
  // Whether a transaction is open (BEGIN ran and neither COMMIT nor a rollback has ended it).
  bool InTransaction() const;
  // The engine's text for the latest failure on this connection.
  std::string LastErrorMessage() const;
  // Reads the whole blob in `column` of the row `rowid` of `table` (names of the schema, never
  // outside input) into *out with the engine's incremental blob reading, so that a value of
  // many megabytes is held once, in *out, and not a second time by the engine. Fails for a row
  // that does not exist and for a NULL value; *out is then as it was.
  Status ReadBlob(const char *table, const char *column, int64_t rowid, std::vector<uint8_t> *out) const;
  // For the engine's few settings that need no wrapper (sqlite3_limit, sqlite3_db_cacheflush).
  sqlite3 *handle() const { return db_; }

 private:
  sqlite3 *db_ = nullptr;
};

// Holds the connection's own (recursive) mutex for as long as it exists, so that several calls
// on the connection form one unit that no other thread's call comes between: a step and the row
// id it left, or a whole transaction's statements.
class ConnectionLock {
 public:
  explicit ConnectionLock(const Connection &connection);
  // The same for a raw handle (a statement's connection); nothing for null.
  explicit ConnectionLock(sqlite3 *db);
  ~ConnectionLock();
  ConnectionLock(const ConnectionLock &) = delete;
  ConnectionLock &operator=(const ConnectionLock &) = delete;

 private:
  sqlite3_mutex *mutex_;  // null when the connection is closed or the engine is single-threaded
};

enum class StepResult { kRow, kDone, kError };

// One prepared statement; finalized when it goes, which must be before its connection goes.
// Parameters are bound by chaining (`s.BindInt64(1, a).BindText(2, b)`); the first failure since
// the last Reset is kept in status(), and Step then refuses to run. A statement that is kept for
// reuse is Reset after every use (ScopedReset does it whatever the outcome).
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement &&other) noexcept;
  Statement &operator=(Statement &&other) noexcept;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // Prepares `sql`, one statement, on `connection`, replacing what the statement held. `purpose`
  // names the statement in failures ("the topic insert"). On failure the statement is empty.
  Status Prepare(const Connection &connection, std::string_view sql, std::string purpose);
  bool is_prepared() const { return stmt_ != nullptr; }

  // Parameters count from 1. Text and blobs bound without "Copy" are borrowed: they must stay
  // as they are until the statement is reset (a temporary string cannot be bound that way).
  Statement &BindInt(int index, int value);
  Statement &BindInt64(int index, int64_t value);
  Statement &BindText(int index, const std::string &text);
  Statement &BindText(int index, std::string &&text) = delete;
  Statement &BindText(int index, const char *text);  // up to its NUL
  Statement &BindTextCopy(int index, std::string_view text);
  Statement &BindBlob(int index, const void *data, uint64_t size);
  Statement &BindNull(int index);
  // Whether every call since the last Reset (or the Prepare) worked; status() says what failed.
  bool ok() const { return status_.ok(); }
  const Status &status() const { return status_; }

  // The next row, the end, or an error (kept in status()). kError at once, without running,
  // while status() holds a failure (a failed bind, or a failed step not yet Reset) or when the
  // statement is empty.
  StepResult Step();
  // Back to the start with no parameters bound and status() ok, ready for the next use.
  void Reset();
  // The same, but the parameters stay bound: only for a statement whose every parameter is
  // bound again before each step (a batch insert of a fixed number of rows), which spares
  // releasing them one by one. A borrowed text or blob stays referenced until then, unread.
  void Rewind();

  // Columns of the current row, counting from 0. A NULL reads as 0, "" or an empty blob.
  int ColumnCount() const;
  bool IsNull(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int ColumnType(int column) const;
  int ColumnInt(int column) const;
  int64_t ColumnInt64(int column) const;
  std::string ColumnText(int column) const;
  // Borrowed from the row: valid until the next Step, Reset or the statement goes.
  struct Blob {
    const uint8_t *data = nullptr;  // null for NULL or an empty blob
    size_t size = 0;
  };
  Blob ColumnBlob(int column) const;

 private:
  // Records a failure of `rc` while `doing` unless one is recorded already; the statement's
  // connection has been locked since before the failed call, so its message is this failure's.
  void FailLocked(int rc, const char *doing);
  // Records the failure of a bind, if rc is one and none is recorded already.
  Statement &Bound(int rc, int index);

  sqlite3_stmt *stmt_ = nullptr;
  std::string purpose_;
  Status status_;
};

// Ends a statement's use with `End` when it goes: Reset (ScopedReset), so that every use of a
// kept statement ends in a reset, or Rewind (ScopedRewind).
template <void (Statement::*End)()>
class ScopedEnd {
 public:
  explicit ScopedEnd(Statement &statement) : statement_(statement) {}
  ~ScopedEnd() { (statement_.*End)(); }
  ScopedEnd(const ScopedEnd &) = delete;
  ScopedEnd &operator=(const ScopedEnd &) = delete;

 private:
  Statement &statement_;
};
using ScopedReset = ScopedEnd<&Statement::Reset>;
using ScopedRewind = ScopedEnd<&Statement::Rewind>;

// A write transaction (BEGIN IMMEDIATE ... COMMIT) on one connection, rolled back when it goes
// while still open. It can span the statements of several threads on the connection; run
// them and its Begin and Commit under a ConnectionLock where that matters.
class Transaction {
 public:
  explicit Transaction(Connection &connection) : connection_(connection) {}
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  // Begins, taking the file's write lock at once: SQLITE_BUSY when another connection holds it
  // beyond the busy timeout (Begin may then be tried again).
  Status Begin();
  // Commits. A commit that fails with SQLITE_BUSY leaves the transaction open, to be tried
  // again or rolled back; after other failures the engine may have rolled it back already.
  Status Commit();
  // Rolls back what is still open and forgets the transaction; nothing when it was not begun.
  void Rollback();
  // Whether Begin worked and neither Commit nor Rollback has ended the transaction since.
  bool begun() const { return begun_; }
  // Whether the engine still holds it open: false once committed or rolled back, also when the
  // engine rolled it back on its own after a failed statement (then begun() is still true).
  bool IsOpen() const { return begun_ && connection_.InTransaction(); }

 private:
  Connection &connection_;
  bool begun_ = false;  // Begin worked and neither Commit nor Rollback has ended it since
};

// Rows held in memory that SQL reads as a table of the connection, so that one statement such
// as "INSERT INTO t (a, b) SELECT a, b FROM name" stores every row the source holds when it
// steps: the engine asks for each value as it goes, which costs it less a row than a multi-row
// INSERT whose every value is bound as a parameter first.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // The rows the source holds now; they are read in order, 0 first.
  virtual size_t RowCount() const = 0;
  // Gives column `column` of row `row` to the engine with a sqlite3_result_* call on `context`.
  // A text or blob given SQLITE_STATIC must stay as it is until the statement's step ends.
  virtual void Column(size_t row, int column, sqlite3_context *context) const = 0;
};

// Makes `source` a table named `name` on the connection, with the columns of `columns` (a list
// such as "a, b, c"), until the connection closes: `source` must outlive the connection's
// statements that read it. The table is the connection's alone; nothing goes into the file.
Status AddRowSource(Connection &connection, const char *name, const std::string &columns, RowSource *source);

}  // namespace rnr::sqlite

#endif
