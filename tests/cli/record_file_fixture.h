// Record files made directly with SQLite, with the schema and values the recorder writes, so
// the reading side can be checked without a recording.
#ifndef RNR_TESTS_CLI_RECORD_FILE_FIXTURE_H
#define RNR_TESTS_CLI_RECORD_FILE_FIXTURE_H

#include <sqlite3.h>

#include <string>

namespace rnr::test {

// Runs SQL on a new or existing file; fails the test on an error.
void ExecSql(const std::string &path, const std::string &sql);

// The three tables of a record file, as the recorder creates them.
extern const char *const kRecordSchema;

}  // namespace rnr::test

#endif
