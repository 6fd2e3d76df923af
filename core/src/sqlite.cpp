#include "rnr/sqlite.h"

#include <cassert>
#include <utility>

namespace rnr::sqlite {

namespace {

// The failure `rc` that a call on `db` just returned. The caller holds the connection's mutex
// since before that call, so the connection's code and message are still those of the call;
// when the call did not record them there (or there is no connection), the code's own text.
Status FailureLocked(sqlite3 *db, int rc, std::string doing) {
  Status status;
  status.doing = std::move(doing);
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff)) {
    status.code = sqlite3_extended_errcode(db);
    status.message = sqlite3_errmsg(db);
  } else {
    status.code = rc;
    status.message = sqlite3_errstr(rc);
  }
  return status;
}

}  // namespace

std::string Status::Text() const { return ok() ? std::string() : doing + ": " + message; }

void Connection::Close() {
  if (db_ == nullptr) return;
  // SQLITE_BUSY here means a statement outlived its connection: a bug of the owner's member
  // order. The deferred close still releases everything once that statement goes.
  const int rc = sqlite3_close(db_);
  assert(rc == SQLITE_OK);
  if (rc != SQLITE_OK) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Connection::Open(const std::string &path, int flags) {
  assert(db_ == nullptr);
  sqlite3 *db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    db_ = db;
    return Status();
  }
  // A failed open still hands out a connection (unless memory ran out) that holds the reason.
  Status status = FailureLocked(db, rc, "opening " + path);
  sqlite3_close(db);
  return status;
}

void Connection::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

Status Connection::Exec(const char *sql, std::string_view doing) {
  ConnectionLock hold(db_);
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return Status();
  return FailureLocked(db_, rc, std::string(doing));
}

Status Connection::ReadBlob(const char *table, const char *column, int64_t rowid, std::vector<uint8_t> *out) const {
  ConnectionLock hold(db_);
  sqlite3_blob *blob = nullptr;
  int rc = sqlite3_blob_open(db_, "main", table, column, rowid, 0, &blob);
  if (rc != SQLITE_OK) {
    Status failed = FailureLocked(db_, rc, "opening a stored value");
    sqlite3_blob_close(blob);
    return failed;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(sqlite3_blob_bytes(blob)));
  rc = bytes.empty() ? SQLITE_OK : sqlite3_blob_read(blob, bytes.data(), static_cast<int>(bytes.size()), 0);
  Status status = rc == SQLITE_OK ? Status() : FailureLocked(db_, rc, "reading a stored value");
  sqlite3_blob_close(blob);
  if (status.ok()) *out = std::move(bytes);
  return status;
}

int64_t Connection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::LastErrorMessage() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "not open"; }

ConnectionLock::ConnectionLock(const Connection &connection) : ConnectionLock(connection.handle()) {}

ConnectionLock::ConnectionLock(sqlite3 *db) : mutex_(db != nullptr ? sqlite3_db_mutex(db) : nullptr) {
  sqlite3_mutex_enter(mutex_);
}

ConnectionLock::~ConnectionLock() { sqlite3_mutex_leave(mutex_); }

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement &&other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      purpose_(std::move(other.purpose_)),
      status_(std::move(other.status_)) {}

Statement &Statement::operator=(Statement &&other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    purpose_ = std::move(other.purpose_);
    status_ = std::move(other.status_);
  }
  return *this;
}

Status Statement::Prepare(const Connection &connection, std::string_view sql, std::string purpose) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  purpose_ = std::move(purpose);
  status_ = Status();
  sqlite3 *db = connection.handle();
  if (db == nullptr) {
    status_ = FailureLocked(nullptr, SQLITE_MISUSE, "preparing " + purpose_ + " on a closed connection");
    return status_;
  }
  ConnectionLock hold(db);
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    status_ = FailureLocked(db, rc, "preparing " + purpose_);
  }
  return status_;
}

void Statement::FailLocked(int rc, const char *doing) {
  if (!status_.ok()) return;
  status_ = FailureLocked(stmt_ != nullptr ? sqlite3_db_handle(stmt_) : nullptr, rc, doing + (" " + purpose_));
}

Statement &Statement::Bound(int rc, int index) {
  // A bind records no message of its own on the connection, only its code: the code's text is
  // the whole story, and no lock is needed to read it.
  if (rc != SQLITE_OK && status_.ok()) {
    status_.code = rc;
    status_.message = sqlite3_errstr(rc);
    status_.doing = "binding parameter " + std::to_string(index) + " of " + purpose_;
  }
  return *this;
}

Statement &Statement::BindInt(int index, int value) {
  return Bound(sqlite3_bind_int(stmt_, index, value), index);
}

Statement &Statement::BindInt64(int index, int64_t value) {
  return Bound(sqlite3_bind_int64(stmt_, index, value), index);
}

Statement &Statement::BindText(int index, const std::string &text) {
  return Bound(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8), index);
}

Statement &Statement::BindText(int index, const char *text) {
  return Bound(sqlite3_bind_text(stmt_, index, text, -1, SQLITE_STATIC), index);
}

Statement &Statement::BindTextCopy(int index, std::string_view text) {
  return Bound(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
}

Statement &Statement::BindBlob(int index, const void *data, uint64_t size) {
  return Bound(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_STATIC), index);
}

Statement &Statement::BindNull(int index) {
  return Bound(sqlite3_bind_null(stmt_, index), index);
}

StepResult Statement::Step() {
  if (!status_.ok()) return StepResult::kError;
  if (stmt_ == nullptr) {
    status_ = FailureLocked(nullptr, SQLITE_MISUSE, "running a statement that is not prepared");
    return StepResult::kError;
  }
  ConnectionLock hold(sqlite3_db_handle(stmt_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::kRow;
  if (rc == SQLITE_DONE) return StepResult::kDone;
  FailLocked(rc, "running");
  return StepResult::kError;
}

void Statement::Reset() {
  status_ = Status();
  if (stmt_ == nullptr) return;
  // Bindings go too: a borrowed text or blob must not stay bound past its owner's lifetime.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::Rewind() {
  status_ = Status();
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }

int Statement::ColumnInt(int column) const { return sqlite3_column_int(stmt_, column); }

int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::ColumnText(int column) const {
  // The pointer first, then the length: asking for the length first could convert the value.
  const unsigned char *text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Statement::Blob Statement::ColumnBlob(int column) const {
  Blob blob;
  blob.data = static_cast<const uint8_t *>(sqlite3_column_blob(stmt_, column));
  if (blob.data != nullptr) blob.size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  return blob;
}

Transaction::~Transaction() { Rollback(); }

Status Transaction::Begin() {
  assert(!begun_);
  Status status = connection_.Exec("BEGIN IMMEDIATE", "beginning a transaction");
  begun_ = status.ok();
  return status;
}

Status Transaction::Commit() {
  assert(begun_);
  Status status = connection_.Exec("COMMIT", "committing a transaction");
  // A busy commit leaves the transaction open for another try; any other outcome ends it,
  // unless the engine kept it open, which Rollback then ends.
  if (status.ok() || !connection_.InTransaction()) begun_ = false;
  return status;
}

void Transaction::Rollback() {
  if (!begun_) return;
  begun_ = false;
  if (connection_.InTransaction()) connection_.Exec("ROLLBACK", "rolling a transaction back");
}

namespace {

// The engine's side of a RowSource: an eponymous virtual table (no CREATE VIRTUAL TABLE, nothing
// in the schema) that reads the source's rows in order.
struct RowSourceModule {
  struct Table {
    sqlite3_vtab base;  // first: the engine sees a pointer to it
    const RowSource *source;
  };
  struct Cursor {
    sqlite3_vtab_cursor base;  // first, as above
    size_t row;
  };
  struct Aux {
    RowSource *source;
    std::string declaration;  // "CREATE TABLE x(<columns>)"
  };

  static int Connect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **) {
    const Aux *a = static_cast<const Aux *>(aux);
    const int rc = sqlite3_declare_vtab(db, a->declaration.c_str());
    if (rc != SQLITE_OK) return rc;
    Table *table = static_cast<Table *>(sqlite3_malloc(sizeof(Table)));
    if (table == nullptr) return SQLITE_NOMEM;
    *table = Table{};
    table->source = a->source;
    *out = &table->base;
    return SQLITE_OK;
  }
  static int BestIndex(sqlite3_vtab *, sqlite3_index_info *info) {
    // One way to read it, front to back; no constraint is taken over.
    info->estimatedCost = 1000;
    info->estimatedRows = 1000;
    return SQLITE_OK;
  }
  static int Disconnect(sqlite3_vtab *table) {
    sqlite3_free(table);
    return SQLITE_OK;
  }
  static int Open(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
    Cursor *cursor = static_cast<Cursor *>(sqlite3_malloc(sizeof(Cursor)));
    if (cursor == nullptr) return SQLITE_NOMEM;
    *cursor = Cursor{};
    *out = &cursor->base;
    return SQLITE_OK;
  }
  static int Close(sqlite3_vtab_cursor *cursor) {
    sqlite3_free(cursor);
    return SQLITE_OK;
  }
  static int Filter(sqlite3_vtab_cursor *cursor, int, const char *, int, sqlite3_value **) {
    reinterpret_cast<Cursor *>(cursor)->row = 0;
    return SQLITE_OK;
  }
  static int Next(sqlite3_vtab_cursor *cursor) {
    ++reinterpret_cast<Cursor *>(cursor)->row;
    return SQLITE_OK;
  }
  static const RowSource &SourceOf(sqlite3_vtab_cursor *cursor) {
    return *reinterpret_cast<Table *>(cursor->pVtab)->source;
  }
  static int Eof(sqlite3_vtab_cursor *cursor) {
    return reinterpret_cast<Cursor *>(cursor)->row >= SourceOf(cursor).RowCount();
  }
  static int Column(sqlite3_vtab_cursor *cursor, sqlite3_context *context, int column) {
    SourceOf(cursor).Column(reinterpret_cast<Cursor *>(cursor)->row, column, context);
    return SQLITE_OK;
  }
  static int Rowid(sqlite3_vtab_cursor *cursor, sqlite3_int64 *rowid) {
    *rowid = static_cast<sqlite3_int64>(reinterpret_cast<Cursor *>(cursor)->row);
    return SQLITE_OK;
  }
  static void DestroyAux(void *aux) { delete static_cast<Aux *>(aux); }

  static const sqlite3_module &Get() {
    static const sqlite3_module module = [] {
      sqlite3_module m{};
      m.iVersion = 1;
      m.xCreate = nullptr;  // eponymous only: there is no CREATE VIRTUAL TABLE
      m.xConnect = Connect;
      m.xBestIndex = BestIndex;
      m.xDisconnect = Disconnect;
      m.xDestroy = Disconnect;
      m.xOpen = Open;
      m.xClose = Close;
      m.xFilter = Filter;
      m.xNext = Next;
      m.xEof = Eof;
      m.xColumn = Column;
      m.xRowid = Rowid;
      return m;
    }();
    return module;
  }
};

}  // namespace

Status AddRowSource(Connection &connection, const char *name, const std::string &columns, RowSource *source) {
  auto *aux = new RowSourceModule::Aux{source, "CREATE TABLE x(" + columns + ")"};
  ConnectionLock hold(connection);
  // The engine owns aux from here, and frees it with DestroyAux even when this fails.
  const int rc = sqlite3_create_module_v2(connection.handle(), name, &RowSourceModule::Get(), aux,
                                          RowSourceModule::DestroyAux);
  if (rc == SQLITE_OK) return Status();
  return FailureLocked(connection.handle(), rc, std::string("adding the in-memory table ") + name);
}

}  // namespace rnr::sqlite
