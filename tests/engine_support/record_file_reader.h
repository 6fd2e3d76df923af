// Reads a record file back in the tests, with plain SQLite calls.
#ifndef RNR_TESTS_RECORD_FILE_READER_H
#define RNR_TESTS_RECORD_FILE_READER_H

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    if (error != nullptr) *error = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    if (error != nullptr) *error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      Cell cell;
      int type = sqlite3_column_type(statement, i);
      cell.is_null = type == SQLITE_NULL;
      if (type == SQLITE_BLOB) {
        auto *data = static_cast<const std::uint8_t *>(sqlite3_column_blob(statement, i));
        cell.bytes.assign(data, data + sqlite3_column_bytes(statement, i));
      } else if (!cell.is_null) {
        cell.text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
      }
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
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
