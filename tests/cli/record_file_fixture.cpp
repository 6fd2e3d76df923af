/*
 * Runs a batch of SQL against a file over a connection that lasts for one call, and supplies the
 * table definitions such a batch can begin with.
 */
#include "record_file_fixture.h"

#include <gtest/gtest.h>

namespace rnr::test {

// IF NOT EXISTS lets the schema run again on a file that already has these tables.
const char *const kRecordSchema =
    "CREATE TABLE IF NOT EXISTS topics (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n\ttopic_name VARCHAR(255),\n\ttype_name VARCHAR(255),\n"
    "\tmetastring TEXT,\n\tis_with_key BOOLEAN,\n\tUNIQUE (topic_name, type_name)\n);\n"
    "CREATE TABLE IF NOT EXISTS writers (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n\tguid VARCHAR(36),\n\ttopic_id INT,\n\tqos TEXT,\n"
    "\tUNIQUE (guid),\n\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n);\n"
    "CREATE TABLE IF NOT EXISTS data (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n\ttopic_id INTEGER,\n"
    "\twriter_id INTEGER NOT NULL DEFAULT 0,\n\ttimestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,\n"
    "\tserialized_data BLOB,\n\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n);\n";

void ExecSql(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char *error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // EXPECT rather than ASSERT, so a failed statement still reaches the free and the close below.
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

}  // namespace rnr::test
