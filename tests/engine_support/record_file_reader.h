// Reads a record file back in the tests, over a read-only connection of its own.
#ifndef RNR_TESTS_RECORD_FILE_READER_H
#define RNR_TESTS_RECORD_FILE_READER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rnr/sqlite.h"

namespace rnr::test {

// One query result cell: NULL, or its text (integers as decimal text), or its bytes.
struct Cell {
  bool is_null = true;
  std::string text;
  std::vector<std::uint8_t> bytes;
};
using Row = std::vector<Cell>;

// Runs one statement on the file (opened read-only) and returns every row; an empty result
// when the file or the statement fails, with the reason in *error.
inline std::vector<Row> QueryFile(const std::string &path, const std::string &sql, std::string *error = nullptr) {
  std::vector<Row> rows;
  sqlite::Connection db;
  sqlite::Status status = db.Open(path, SQLITE_OPEN_READONLY);
  sqlite::Statement statement;
  if (status.ok()) status = statement.Prepare(db, sql, "the test's query");
  if (!status.ok()) {
    if (error != nullptr) *error = status.message;
    return rows;
  }
  while (statement.Step() == sqlite::StepResult::kRow) {
    Row row;
    for (int i = 0; i < statement.ColumnCount(); ++i) {
      Cell cell;
      const int type = statement.ColumnType(i);
      cell.is_null = type == SQLITE_NULL;
      if (type == SQLITE_BLOB) {
        const sqlite::Statement::Blob blob = statement.ColumnBlob(i);
        cell.bytes.assign(blob.data, blob.data + blob.size);
      } else if (!cell.is_null) {
        cell.text = statement.ColumnText(i);
      }
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::string ToHex(const std::vector<std::uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0x0f]);
  }
  return hex;
}

inline std::vector<std::uint8_t> FromHex(const std::string &hex) {
  std::vector<std::uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// seq of a serialized rnrtest::Keyed (XCDR1, little endian: encapsulation header, id, then seq).
inline std::uint32_t SeqOfKeyed(const std::vector<std::uint8_t> &bytes) {
  if (bytes.size() < 12) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<std::uint32_t>(bytes[11]) << 24);
}

}  // namespace rnr::test

#endif
