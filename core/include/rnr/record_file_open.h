// Opening an existing record file the way every program of ours does: a file that a recording
// left in write-ahead-log mode (a reader held it when the recording ended, or the recording was
// killed) becomes an ordinary rollback-journal file again at the first chance, and is read
// where its folder cannot be written; moving one; and the check that it holds the record tables.
#ifndef RNR_CORE_RECORD_FILE_OPEN_H
#define RNR_CORE_RECORD_FILE_OPEN_H

#include <string>

#include "rnr/sqlite.h"

namespace rnr::core {

// Whether the file at `path` is an SQLite database whose header says write-ahead-log mode.
bool IsInWriteAheadLogMode(const std::string &path);

// Makes a file in write-ahead-log mode an ordinary rollback-journal file again, taking what its
// log holds into the file. Done only when no other connection has the file open (a recording
// that is still writing it, a reader) and its folder can be written; never waits. True when the
// file is in rollback-journal mode afterwards (also when it was already, or is no database).
bool LeaveWriteAheadLog(const std::string &path);

// Opens the existing file `path` on `connection` (closed) for reading, with SQLITE_OPEN_READONLY
// and `extra_flags`, after playing back a rollback journal that a killed writer left and after
// LeaveWriteAheadLog. A file still in write-ahead-log mode that cannot
// be read because its folder takes no new file (the engine's index of the log) is read as an
// unchanging file when no log lies beside it, which then holds everything. Never creates a file.
sqlite::Status OpenRecordFileForReading(sqlite::Connection &connection, const std::string &path, int extra_flags = 0);

// Gives a record file that no connection has open a new name, with the files the engine keeps
// beside it (a write-ahead log and its index, a journal), which belong to it under its name.
// `to` must be free. On failure nothing is moved and *error says why.
bool MoveRecordFile(const std::string &from, const std::string &to, std::string *error);

// Whether an open file holds the record tables with every column that reading them needs.
struct RecordTablesCheck {
  enum Kind {
    kRecordFile,    // it does
    kUnreadable,    // the first read failed: detail is the engine's message
    kNotADatabase,  // no SQLite database: detail is the engine's message
    kMissingTables, // an SQLite database without the tables topics, writers and data
    kMissingColumns,// the tables are there, a column is not: detail is the engine's message
  };
  Kind kind = kRecordFile;
  std::string detail;

  bool ok() const { return kind == kRecordFile; }
  // What is wrong, for a sentence about the file: "not a record file (not an SQLite
  // database)", ..., "cannot be read: <detail>"; empty for a record file.
  std::string Text() const;
};
RecordTablesCheck CheckRecordTables(const sqlite::Connection &connection);

}  // namespace rnr::core

#endif
