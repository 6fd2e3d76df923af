/*
 * Turns plain test values into rows of a record file, and runs raw SQL for what those calls cannot
 * make. The id that Topic returns is what Writer and Sample take to tie their rows to that topic.
 * RunSql and MakeRecordFile open an SQLite connection of their own, apart from the builder's
 * database. Failures are reported without stopping the test, so later calls still run after one.
 */
#include "record_file_builder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace rnr::test {

namespace {

// The GUID text of the file: the 12 prefix bytes, then the entity id most significant byte
// first, as hex digits in four groups.
bool ParseGuid(const std::string &text, dds_GUID *guid) {
  // Spaces are dropped wherever they stand, so the grouping is not checked, only that 32 digits
  // remain for 16 bytes.
  std::string hex;
  for (char c : text) {
    if (c != ' ') hex.push_back(c);
  }
  if (hex.size() != 32) return false;
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    char digits[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char *end = nullptr;
    bytes[i] = static_cast<std::uint8_t>(std::strtoul(digits, &end, 16));
    // The conversion stops at the first character that is no hex digit: "0g" ends after one, so
    // the text is refused.
    if (end != digits + 2) return false;
  }
  std::memcpy(guid->prefix, bytes, 12);
  // Shifts give the same number on any host byte order: a last group of "00000102" becomes 0x102.
  guid->entity_id = static_cast<std::uint32_t>(bytes[12]) << 24 | static_cast<std::uint32_t>(bytes[13]) << 16 |
                    static_cast<std::uint32_t>(bytes[14]) << 8 | bytes[15];
  return true;
}

}  // namespace

RecordFileBuilder::RecordFileBuilder(const std::string &path) {
  EXPECT_TRUE(database_.Open(path)) << "cannot make the record file " << path;
}

std::uint32_t RecordFileBuilder::Topic(const std::string &topic_name, const std::string &type_name,
                                       const std::optional<std::string> &metastring, bool with_key) {
  std::uint32_t id = database_.InsertTopic(topic_name, type_name);
  EXPECT_NE(id, 0u) << "topic " << topic_name;
  // The insert takes only the names; the rest follows as an update of the same id, so with_key has
  // no effect without a metastring.
  if (id != 0 && metastring) {
    rnr::core::TopicInfo row;
    row.SetId(id);
    row.SetTopicName(topic_name);
    row.SetTypeName(type_name);
    row.SetMetaString(*metastring);
    row.SetWithKey(with_key);
    EXPECT_TRUE(database_.UpdateTopic(row)) << "topic " << topic_name;
  }
  return id;
}

std::uint32_t RecordFileBuilder::Writer(std::uint32_t topic_id, const std::string &guid,
                                        const std::function<void(dds_DataWriterQos &)> &adjust,
                                        const std::vector<std::string> &partitions) {
  rnr::core::EntityInfo writer;
  EXPECT_TRUE(ParseGuid(guid, &writer.guid)) << "GUID text " << guid;
  writer.topic_id = topic_id;
  // Starts from the defaults, so that `adjust` need set only what differs.
  dds_DataWriterQos_copy(&writer.qos, &dds_DATAWRITER_QOS_DEFAULT);
  if (adjust) adjust(writer.qos);
  writer.partitions = partitions;
  std::uint32_t id = database_.InsertEntityInfo(writer);
  // The QoS is released only after the insert has used it.
  dds_DataWriterQos_finalize(&writer.qos);
  EXPECT_NE(id, 0u) << "writer " << guid;
  return id;
}

void RecordFileBuilder::Sample(std::uint32_t topic_id, std::int64_t timestamp_ns,
                               const std::vector<std::uint8_t> &bytes) {
  rnr::core::RecordedData data;
  data.timestamp = timestamp_ns;
  data.topic_id = topic_id;
  data.size = bytes.size();
  data.payload.reset(new std::uint8_t[bytes.size()]);
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
  if (!bytes.empty()) std::memcpy(data.payload.get(), bytes.data(), bytes.size());
  EXPECT_TRUE(database_.InsertData(std::move(data))) << "sample of topic " << topic_id;
}

namespace {

// Runs each statement on one connection, so that a transaction may span several.
void RunStatements(const std::string &path, const std::vector<std::string> &statements) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; it carries the message and still
    // has to be closed.
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return;
  }
  for (const std::string &sql : statements) {
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

}  // namespace

void RunSql(const std::string &path, const std::string &sql) { RunStatements(path, {sql}); }

// The builder is destroyed at the end of its inner block, before the statements open their own
// connection.
void MakeRecordFile(const std::string &path, const std::vector<std::string> &statements) {
  { RecordFileBuilder schema_only(path); }
  RunStatements(path, statements);
}

}  // namespace rnr::test
