// Record files made for tests through the product's own writer (rnr::core::Database), so that
// their schema is always the one the recorder makes; and raw SQL for files that a test makes odd
// or broken on purpose.
#ifndef RNR_TESTS_RECORD_FILE_BUILDER_H
#define RNR_TESTS_RECORD_FILE_BUILDER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "queltdds/qos.h"
#include "rnr/database.h"

namespace rnr::test {

// Creates (or opens) a record file and adds rows the way the recorder does. Every failure is a
// test failure. Rows get the ids the file hands out: 1, 2, ... in a new file.
class RecordFileBuilder {
 public:
  explicit RecordFileBuilder(const std::string &path);
  RecordFileBuilder(const RecordFileBuilder &) = delete;
  RecordFileBuilder &operator=(const RecordFileBuilder &) = delete;

  // A topics row; its id. Without a metastring the row keeps NULL in metastring and is_with_key,
  // as for a topic whose type no writer has told yet.
  std::uint32_t Topic(const std::string &topic_name, const std::string &type_name,
                      const std::optional<std::string> &metastring = std::nullopt, bool with_key = false);
  // A writers row for the topic; its id. `guid` is the text the file keeps
  // ("01020304 05060708 090a0b0c 00000102"); `adjust` changes the library's default writer QoS.
  std::uint32_t Writer(std::uint32_t topic_id, const std::string &guid,
                       const std::function<void(dds_DataWriterQos &)> &adjust = {},
                       const std::vector<std::string> &partitions = {});
  // A data row: the sample's bytes as received, its recorded time (ns since the Unix epoch).
  void Sample(std::uint32_t topic_id, std::int64_t timestamp_ns, const std::vector<std::uint8_t> &bytes);

  rnr::core::Database &Database() { return database_; }

 private:
  rnr::core::Database database_;
};

// Runs SQL text (one or more statements) on the file at `path`, creating it when missing; for
// rows the writer cannot make (chosen ids, NULL columns) and for files broken on purpose. A
// failed statement fails the test.
void RunSql(const std::string &path, const std::string &sql);

// A record file with no rows (the product's schema), then each of `statements` run on it, on one
// connection (a transaction may span several).
void MakeRecordFile(const std::string &path, const std::vector<std::string> &statements = {});

}  // namespace rnr::test

#endif
