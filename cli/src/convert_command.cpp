// rnr convert: a record file into an MCAP file, or an MCAP file into a record file. The output
// is created exclusively (an existing file is never overwritten) and removed again when the
// conversion fails or is interrupted, so that a file left behind is always a whole one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "record_file.h"
#include "rnr/mcap.h"
#include "rnr/mcap_types.h"
#include "rnr/record_schema.h"
#include "rnr/sqlite.h"
#include "terminal.h"
#include "text_format.h"

namespace rnr::cli {

namespace {

// 128 + 2, the shell convention for a process ended by SIGINT; it is returned for whichever signal
// InterruptSignal() reports.
constexpr int kExitInterrupted = 130;
constexpr char kLibrary[] = "rnr 0.1";
// Channel metadata keys of the record file's columns that have no place of their own in MCAP.
constexpr char kTypeNameKey[] = "dds.type_name";
// Written only when the record file knows the answer, as "true" or "false". On the way back any
// other text is ignored, and what the schema says stands.
constexpr char kWithKeyKey[] = "dds.is_with_key";
// Writers of a topic: dds.writer.0.guid, dds.writer.0.qos, dds.writer.0.id (its row id, which
// the record file keeps in the order writers were discovered), dds.writer.1.guid, ...
std::string WriterKey(size_t index, const char *field) { return "dds.writer." + std::to_string(index) + "." + field; }

// A file that cannot be opened or is shorter than size counts as no match. The comparison is by
// bytes, so magic may contain a NUL and size must count it.
bool StartsWith(const std::string &path, const char *magic, size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string head(size, '\0');
  const bool ok = std::fread(head.data(), 1, size, f) == size && std::memcmp(head.data(), magic, size) == 0;
  std::fclose(f);
  return ok;
}

// The output this command made: removed when it goes unless Keep() was called.
class OutputFile {
 public:
  // Takes only the name. Until Created() is called the file is treated as somebody else's, so
  // failing on an existing output leaves that file in place.
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile() {
    if (created_ && !kept_) unlink(path_.c_str());
  }
  void Created() { created_ = true; }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool created_ = false;
  bool kept_ = false;
};

// qos stays empty for a NULL column, which leaves the key out of the channel metadata instead of
// writing an empty text.
struct WriterRow {
  int64_t id = 0;
  std::string guid;
  std::optional<std::string> qos;
};

// The output still exists while this prints; the caller's OutputFile removes it as the caller
// returns this code.
int Interrupted(const std::string &output) {
  ClearProgress();
  Fail("convert", "interrupted; " + output + " is not made");
  return kExitInterrupted;
}

// Reads the topics and writers first, then creates the output, declares every channel and streams
// the samples. A record file whose topics or writers cannot be read therefore fails before an
// output exists.
int RecordToMcap(const ConvertOptions &options, mcap::Compression compression) {
  RecordFile file;
  std::string error;
  std::vector<FileTopic> topics;
  if (!file.Open(options.input, &error) || !file.ReadTopics(&topics, &error, false)) return Fail("convert", error);

  // The query's order by _id is kept within each topic, so a writer's position in its vector is
  // the index in its metadata keys.
  std::map<int64_t, std::vector<WriterRow>> writers_by_topic;
  {
    sqlite::Statement select;
    sqlite::Status status =
        select.Prepare(file.connection(), "SELECT _id, guid, topic_id, qos FROM writers ORDER BY _id", "the writer query");
    sqlite::StepResult step = sqlite::StepResult::kError;
    // Step() runs only on a statement that was prepared. After the loop, a bad status means the
    // preparation failed and kError means a row could not be read; the message is taken from the
    // one that applies.
    while (status.ok() && (step = select.Step()) == sqlite::StepResult::kRow) {
      WriterRow w{select.ColumnInt64(0), select.ColumnText(1), std::nullopt};
      if (!select.IsNull(3)) w.qos = select.ColumnText(3);
      writers_by_topic[select.ColumnInt64(2)].push_back(std::move(w));
    }
    if (!status.ok() || step == sqlite::StepResult::kError) {
      return Fail("convert", options.input + ": cannot read the writers: " +
                                 (status.ok() ? select.status().message : status.message));
    }
  }

  // Declared before the writer, so that on an early return the writer goes first and the file is
  // removed after it.
  OutputFile output(options.output);
  mcap::Writer writer;
  if (!writer.Open(options.output, compression, kLibrary)) return Fail("convert", writer.error());
  output.Created();

  // One schema per distinct type description, one channel per topic.
  std::map<std::pair<std::string, std::string>, uint16_t> schema_ids;
  // Samples name their topic by the record file's row id, MCAP messages by channel id; this map
  // leads from one to the other.
  std::map<int64_t, uint16_t> channel_of_topic;
  for (const FileTopic &t : topics) {
    // Schema id 0 is MCAP's way of saying that a channel has no schema; a topic recorded without a
    // type description keeps it.
    uint16_t schema_id = 0;
    if (!t.metastring.empty()) {
      // The 0 is a placeholder that AddSchema's result replaces. Two topics with the same type
      // name and text share one schema; the same text under another type name gets its own.
      auto [it, added] = schema_ids.emplace(std::make_pair(t.type_name, t.metastring), 0);
      if (added) it->second = writer.AddSchema(t.type_name, "omgidl", t.metastring);
      schema_id = it->second;
      if (schema_id == 0) return Fail("convert", writer.error());
    }
    mcap::Metadata metadata = {{kTypeNameKey, t.type_name}};
    // An unknown key kind is left out, which keeps it distinct from "false".
    if (t.with_key) metadata.emplace_back(kWithKeyKey, *t.with_key ? "true" : "false");
    const std::vector<WriterRow> &writers = writers_by_topic[t.id];
    // Indexes run from 0 without a gap, because the import stops at the first index that has no
    // guid. Writers with row ids 4 and 9 become dds.writer.0.id = 4 and dds.writer.1.id = 9.
    for (size_t k = 0; k < writers.size(); ++k) {
      metadata.emplace_back(WriterKey(k, "guid"), writers[k].guid);
      if (writers[k].qos) metadata.emplace_back(WriterKey(k, "qos"), *writers[k].qos);
      metadata.emplace_back(WriterKey(k, "id"), std::to_string(writers[k].id));
    }
    // Every topic gets a channel, even one without samples, so that it is still there after
    // converting back.
    const uint16_t channel_id = writer.AddChannel(schema_id, t.topic_name, "cdr", metadata);
    if (channel_id == 0) return Fail("convert", writer.error());
    channel_of_topic[t.id] = channel_id;
  }

  // Serves only the percentage shown, so a failure of this query does not stop the conversion. On
  // an empty table max() yields one row holding NULL.
  int64_t last_id = 0;
  {
    sqlite::Statement max_id;
    if (max_id.Prepare(file.connection(), "SELECT max(_id) FROM data", "the sample count").ok() &&
        max_id.Step() == sqlite::StepResult::kRow) {
      last_id = max_id.ColumnInt64(0);
    }
  }
  // Samples go out in row order, which need not be the order of their timestamps.
  sqlite::Statement select;
  sqlite::Status status = select.Prepare(
      file.connection(), "SELECT _id, topic_id, timestamp, serialized_data FROM data ORDER BY _id", "the sample query");
  if (!status.ok()) return Fail("convert", options.input + ": cannot read the samples: " + status.message);
  // One counter per channel. A new entry starts at 0 and is incremented before use, so the first
  // message of each channel has sequence 1.
  std::map<uint16_t, uint32_t> sequences;
  ThrottledProgress progress;
  sqlite::StepResult step;
  uint64_t count = 0;
  while ((step = select.Step()) == sqlite::StepResult::kRow) {
    const int64_t id = select.ColumnInt64(0);
    auto channel = channel_of_topic.find(select.ColumnInt64(1));
    // A sample without a known topic has no channel to go to; the whole conversion fails rather
    // than dropping it.
    if (channel == channel_of_topic.end()) {
      return Fail("convert", options.input + ": sample " + std::to_string(id) + " belongs to topic id " +
                                 std::to_string(select.ColumnInt64(1)) + ", which the file does not have");
    }
    const int64_t timestamp = select.ColumnInt64(2);
    // SQLite lets a column hold a value of another type, and reading the text '12:00' as an
    // integer would quietly give 12. A negative time has no place in MCAP's unsigned field: -1
    // would turn into 18446744073709551615.
    if (select.ColumnType(2) != SQLITE_INTEGER || timestamp < 0) {
      return Fail("convert", options.input + ": sample " + std::to_string(id) + " has the timestamp '" +
                                 Printable(select.ColumnText(2)) + "', not nanoseconds since the Unix epoch");
    }
    const sqlite::Statement::Blob bytes = select.ColumnBlob(3);
    const auto t = static_cast<uint64_t>(timestamp);
    // The record file holds one time per sample, so it serves as both the log time and the publish
    // time.
    if (!writer.AddMessage(channel->second, ++sequences[channel->second], t, t, bytes.data, bytes.size)) {
      return Fail("convert", writer.error());
    }
    // True once every 4096 samples, which keeps the signal check and the progress text out of the
    // usual path. The percentage compares row ids, not counts, so gaps in the ids make it
    // approximate.
    if ((++count & 0xfff) == 0) {
      if (InterruptSignal() != 0) return Interrupted(options.output);
      progress.Show("converting: " + std::to_string(count) + " samples, " + Percent(id, last_id));
    }
  }
  if (step == sqlite::StepResult::kError) {
    return Fail("convert", options.input + ": cannot read the samples: " + select.status().message);
  }
  // Catches a signal that came after the last multiple of 4096; an input with fewer samples is
  // checked only here.
  if (InterruptSignal() != 0) return Interrupted(options.output);
  // Keep() must come after a successful Finish(): until then the MCAP file is incomplete and has
  // to be removed.
  if (!writer.Finish()) return Fail("convert", writer.error());
  output.Keep();
  ClearProgress();
  std::printf("Converted %s of %s from %s into %s (MCAP, %s compression)\n", Counted(count, "sample").c_str(),
              Counted(static_cast<int64_t>(topics.size()), "topic").c_str(), Printable(options.input).c_str(),
              Printable(options.output).c_str(), options.compression.c_str());
  return kExitOk;
}

// What an MCAP channel became in the record file.
struct ChannelTarget {
  std::string label;             // "topic (type)" for messages
  int64_t topic_id = 0;          // 0: its messages are left out
  std::string left_out_reason;
  uint64_t left_out = 0;
};

// Fills a record file from the callbacks of an MCAP reader. Prepare() comes first, then the On...
// methods in the order of the input, then one Flush() for the rest. The caller owns the connection
// and the transaction, and both the connection and the options must outlive this object. The
// object must not move, since pending_rows_ refers back to it. Methods that fail return false with
// *error set.
class McapImport {
 public:
  McapImport(const ConvertOptions &options, sqlite::Connection &db) : options_(options), db_(db) {}

  bool Prepare(std::string *error) {
    // The tables must exist before the statements below are prepared, because SQLite resolves
    // table names at that point.
    for (const auto &table : core::record_schema::kTables) {
      sqlite::Status s = db_.Exec(table.create_sql, "creating the record tables");
      if (!s.ok()) return (*error = s.Text(), false);
    }
    // Both writer inserts number guid, topic and QoS alike, with the row id as ?4, so that
    // OnChannel binds them with the same code. OR IGNORE turns a conflict into an insert of no row
    // instead of an error.
    const struct { sqlite::Statement *statement; std::string sql; const char *purpose; } statements[] = {
        {&insert_topic_, "INSERT INTO topics (topic_name, type_name, metastring, is_with_key) VALUES (?1, ?2, ?3, ?4)",
         "the topic insert"},
        {&find_topic_, "SELECT _id FROM topics WHERE topic_name = ?1 AND type_name = ?2", "the topic query"},
        {&insert_writer_, "INSERT OR IGNORE INTO writers (guid, topic_id, qos) VALUES (?1, ?2, ?3)", "the writer insert"},
        {&insert_writer_with_id_, "INSERT OR IGNORE INTO writers (_id, guid, topic_id, qos) VALUES (?4, ?1, ?2, ?3)",
         "the writer insert"},
        {&json_valid_, "SELECT json_valid(?1)", "the QoS check"},
        {&insert_data_,
         "INSERT INTO data (topic_id, timestamp, serialized_data) SELECT topic_id, timestamp, serialized_data FROM " +
             std::string(PendingRows::kTable),
         "the sample insert"},
    };
    // Registered before the loop, since the sample insert selects from this table and could not be
    // prepared without it.
    sqlite::Status added = sqlite::AddRowSource(db_, PendingRows::kTable, PendingRows::kColumns, &pending_rows_);
    if (!added.ok()) return (*error = added.Text(), false);
    for (const auto &s : statements) {
      sqlite::Status status = s.statement->Prepare(db_, s.sql, s.purpose);
      if (!status.ok()) return (*error = status.Text(), false);
    }
    return true;
  }

  // Kept whole until a channel names it, so a schema has to arrive before its channels, as MCAP
  // prescribes. A later record with the same id replaces the earlier one.
  bool OnSchema(const mcap::Schema &schema, std::string *) {
    schemas_[schema.id] = schema;
    return true;
  }

  bool OnChannel(const mcap::Channel &channel, std::string *error) {
    // Writers may repeat a channel's record (in each chunk that uses it): the first one counts.
    if (channels_.count(channel.id) != 0) return true;
    // The new entry starts with topic id 0. Unless a topic row is found or inserted below, it
    // stays so and OnMessage counts the channel's messages as left out.
    ChannelTarget &target = channels_[channel.id];
    const std::string *given_type = Find(channel.metadata, kTypeNameKey);
    core::ChannelType type;
    auto schema = schemas_.find(channel.schema_id);
    // A channel without a schema, or with one not seen so far, takes the same path with empty
    // texts; type.note then supplies the reason for the note below.
    if (channel.schema_id != 0 && schema != schemas_.end()) {
      type = core::ChannelTypeFromSchema(schema->second.encoding, schema->second.name, schema->second.data);
    } else {
      type = core::ChannelTypeFromSchema("", "", "");
    }
    // The metadata of a converted record file wins over the schema's name; it is there even for a
    // topic that has no schema.
    if (given_type != nullptr) type.type_name = *given_type;
    if (const std::string *with_key = Find(channel.metadata, kWithKeyKey)) {
      if (*with_key == "true" || *with_key == "false") type.with_key = *with_key == "true";
    }
    target.label = Printable(channel.topic) + (type.type_name.empty() ? "" : " (" + Printable(type.type_name) + ")");
    // Not an error: reading goes on, no topic row is made, and the channel is reported at the end
    // if it had messages.
    if (channel.message_encoding != "cdr") {
      target.left_out_reason = "message encoding '" + Printable(channel.message_encoding) + "', not cdr";
      return true;
    }
    {
      sqlite::ScopedReset reset(find_topic_);
      // Topic and type together identify a row. Channels 1 and 2 that agree in both feed one
      // topic, while the same topic name with another type gets its own row.
      find_topic_.BindText(1, channel.topic).BindText(2, type.type_name);
      sqlite::StepResult step = find_topic_.Step();
      if (step == sqlite::StepResult::kRow) {
        target.topic_id = find_topic_.ColumnInt64(0);  // a second channel of the same topic and type
        return true;
      }
      if (step == sqlite::StepResult::kError) return Failed(find_topic_, error);
    }
    {
      sqlite::ScopedReset reset(insert_topic_);
      insert_topic_.BindText(1, channel.topic).BindText(2, type.type_name);
      // What is not known is stored as NULL: an empty description here, and below a key kind that
      // neither the metadata nor the schema gave, which differs from a stored 0.
      type.metastring.empty() ? insert_topic_.BindNull(3) : insert_topic_.BindText(3, type.metastring);
      type.with_key ? insert_topic_.BindInt(4, *type.with_key ? 1 : 0) : insert_topic_.BindNull(4);
      if (insert_topic_.Step() != sqlite::StepResult::kDone) return Failed(insert_topic_, error);
      // Read before any writer is inserted, since each further insert on this connection changes
      // the last row id.
      target.topic_id = db_.LastInsertRowId();
    }
    if (type.metastring.empty()) notes_.push_back(target.label + ": no type description: " + type.note);
    for (size_t k = 0;; ++k) {
      const std::string *guid = Find(channel.metadata, WriterKey(k, "guid"));
      if (guid == nullptr) break;
      const std::string *qos = Find(channel.metadata, WriterKey(k, "qos"));
      // Only the QoS is dropped. The null pointer makes the insert below bind NULL, and the writer
      // itself is kept.
      if (qos != nullptr && !JsonValid(*qos)) {
        notes_.push_back(target.label + ": the QoS of writer " + Printable(*guid) + " is not JSON; stored without it");
        qos = nullptr;
      }
      // The row id it had, when the file names one that is still free; the next one otherwise.
      const std::string *id = Find(channel.metadata, WriterKey(k, "id"));
      // The order of the tests matters: std::stoll throws on text without a number or beyond its
      // range. At most 18 digits are let through, and 999999999999999999 still fits in an int64_t.
      // "0", "-5" and "7a" all count as not given.
      const bool id_given = id != nullptr && !id->empty() && id->size() < 19 &&
                            id->find_first_not_of("0123456789") == std::string::npos && std::stoll(*id) > 0;
      // Up to two attempts. If the file gives id 7 and row 7 is taken, the first insert changes
      // nothing and the second lets SQLite choose the id. Without a usable id only the second one
      // runs.
      for (sqlite::Statement *insert : {&insert_writer_with_id_, &insert_writer_}) {
        if (insert == &insert_writer_with_id_ && !id_given) continue;
        sqlite::ScopedReset reset(*insert);
        insert->BindText(1, *guid).BindInt64(2, target.topic_id);
        qos != nullptr ? insert->BindText(3, *qos) : insert->BindNull(3);
        if (insert == &insert_writer_with_id_) insert->BindInt64(4, std::stoll(*id));
        if (insert->Step() != sqlite::StepResult::kDone) return Failed(*insert, error);
        // An insert that OR IGNORE skipped also ends with kDone; only the change count tells
        // whether a row was written.
        if (sqlite3_changes(db_.handle()) > 0) break;
      }
    }
    // Counts the topic rows made here, so channels that joined an existing topic or were left out
    // do not add to it.
    ++topic_count_;
    return true;
  }

  bool OnMessage(const mcap::Message &message, std::string *error) {
    ChannelTarget &target = channels_[message.channel_id];
    if (target.topic_id == 0) {
      ++target.left_out;
      return true;
    }
    // MCAP times are unsigned 64-bit, the column is signed. 9223372036854775807 is the last that
    // fits; one more would come out negative.
    if (message.log_time > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *error = Printable(options_.input) + ": a message of " + target.label + " has the log time " +
               std::to_string(message.log_time) + ", beyond what a record file holds";
      return false;
    }
    // The slot exists, because a full batch is flushed before OnMessage returns success. Slots are
    // reused, and their strings usually keep their memory from batch to batch.
    PendingSample &p = pending_[pending_count_++];
    p.topic_id = target.topic_id;
    p.timestamp = static_cast<int64_t>(message.log_time);
    // One large message does not pin its size in the buffer for the rest of the file.
    if (p.bytes.capacity() > 2 * message.size + 4096) std::string().swap(p.bytes);
    p.bytes.assign(reinterpret_cast<const char *>(message.data), message.size);
    pending_bytes_ += message.size;
    ++message_count_;
    // The size is tested after the message was added, so a batch may exceed kBatchBytes by its
    // last message, and one larger than that is written at once.
    if (pending_count_ == kBatch || pending_bytes_ >= kBatchBytes) return Flush(error);
    return true;
  }

  // Writes the samples still pending; called once the file has been read.
  bool Flush(std::string *error) {
    if (pending_count_ == 0) return true;
    // One statement for all of them, which reads them where they are.
    sqlite::ScopedReset reset(insert_data_);
    // Running the insert makes SQLite call RowCount() and Column() of pending_rows_, so the
    // pending samples must not change until it is done.
    if (insert_data_.Step() != sqlite::StepResult::kDone) return Failed(insert_data_, error);
    // Only the counters go back, and only after success. The slots keep their buffers for the next
    // batch.
    pending_count_ = 0;
    pending_bytes_ = 0;
    return true;
  }

  uint64_t message_count() const { return message_count_; }
  uint64_t topic_count() const { return topic_count_; }
  const std::vector<std::string> &notes() const { return notes_; }
  // "topic (type): N messages left out: why" for each channel whose messages were not taken.
  std::vector<std::string> LeftOut() const {
    // Lines come in the order of channel ids, and only for channels that actually lost messages.
    std::vector<std::string> lines;
    for (const auto &[id, c] : channels_) {
      if (c.left_out > 0) lines.push_back(c.label + ": " + Counted(c.left_out, "message") + " left out: " + c.left_out_reason);
    }
    return lines;
  }

 private:
  // Returns the first match, or null. The pointer leads into metadata and holds only as long as
  // that does.
  static const std::string *Find(const mcap::Metadata &metadata, const std::string &key) {
    for (const auto &[k, v] : metadata) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  bool JsonValid(const std::string &text) {
    sqlite::ScopedReset reset(json_valid_);
    json_valid_.BindText(1, text);
    // A check that fails to run counts as not valid, so the QoS is dropped and the import goes on.
    return json_valid_.Step() == sqlite::StepResult::kRow && json_valid_.ColumnInt(0) == 1;
  }
  // Returns false in every case, so that a caller can report and leave in one statement.
  bool Failed(const sqlite::Statement &statement, std::string *error) {
    *error = "cannot write " + Printable(options_.output) + ": " + statement.status().Text();
    return false;
  }

  const ConvertOptions &options_;
  sqlite::Connection &db_;
  // Messages read but not yet written, in file order: up to kBatch of them or kBatchBytes.
  static constexpr size_t kBatch = 1024;
  static constexpr size_t kBatchBytes = 4 << 20;
  struct PendingSample {
    int64_t topic_id = 0, timestamp = 0;
    std::string bytes;
  };
  // Allocated once at full length and never resized; pending_count_ says how many slots from the
  // front are in use.
  std::vector<PendingSample> pending_ = std::vector<PendingSample>(kBatch);
  size_t pending_count_ = 0, pending_bytes_ = 0;
  // The pending messages as the connection reads them, the table kTable.
  class PendingRows : public sqlite::RowSource {
   public:
    static constexpr const char *kTable = "rnr_import_batch";
    static constexpr const char *kColumns = "topic_id, timestamp, serialized_data";
    explicit PendingRows(const McapImport &import) : import_(import) {}
    // Asked anew on each run of the insert, so the one registered table shows whatever batch is
    // pending.
    size_t RowCount() const override { return import_.pending_count_; }
    void Column(size_t row, int column, sqlite3_context *context) const override {
      const PendingSample &p = import_.pending_[row];
      // The numbers follow the order of the names in kColumns; the two must be changed together.
      switch (column) {
        case 0: return sqlite3_result_int64(context, p.topic_id);
        case 1: return sqlite3_result_int64(context, p.timestamp);
        // The bytes stay as they are until the statement has written them.
        case 2: return sqlite3_result_blob64(context, p.bytes.data(), p.bytes.size(), SQLITE_STATIC);
        default: return sqlite3_result_null(context);
      }
    }

   private:
    const McapImport &import_;
  };
  PendingRows pending_rows_{*this};  // before the statements that read it: it goes after them
  sqlite::Statement insert_topic_, find_topic_, insert_writer_, insert_writer_with_id_, json_valid_, insert_data_;
  std::map<uint16_t, mcap::Schema> schemas_;
  std::map<uint16_t, ChannelTarget> channels_;
  std::vector<std::string> notes_;
  uint64_t message_count_ = 0;
  uint64_t topic_count_ = 0;
};

// Claims the output name, then lets the MCAP reader drive a McapImport inside one transaction. The
// file is kept only once the commit has succeeded; each earlier return removes it.
int McapToRecord(const ConvertOptions &options) {
  OutputFile output(options.output);
  // O_EXCL makes the existence test and the creation one step, so no file that appears in between
  // can be overwritten.
  int fd = open(options.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Fail("convert", options.output + " already exists; choose another file with -o FILE");
    return Fail("convert", "cannot create " + options.output + ": " + std::strerror(errno));
  }
  // The descriptor only claimed the name. It is closed before SQLite opens the file, because
  // closing any descriptor of a file drops the process's POSIX locks on it, SQLite's included.
  close(fd);
  output.Created();
  std::string error;
  {
    // The inner block ends before output does, so the connection is gone when a failed file is
    // removed. Within it the import goes before the transaction and the connection, which
    // finalizes its statements first.
    sqlite::Connection db;
    sqlite::Status status = db.Open(options.output, SQLITE_OPEN_READWRITE);
    // One transaction and no journal: a failed conversion removes the file rather than rolling back.
    if (status.ok()) status = db.Exec("PRAGMA journal_mode=OFF", "setting up the record file");
    if (!status.ok()) return Fail("convert", "cannot write " + options.output + ": " + status.Text());
    sqlite::Transaction transaction(db);
    McapImport import(options, db);
    status = transaction.Begin();
    if (!status.ok()) return Fail("convert", "cannot write " + options.output + ": " + status.Text());
    if (!import.Prepare(&error)) return Fail("convert", "cannot write " + options.output + ": " + error);

    ThrottledProgress progress;
    // A callback that returns false makes the read fail; this flag tells an interruption from a
    // real error, for which error holds the text.
    bool interrupted = false;
    mcap::Visitor visitor;
    visitor.schema = [&](const mcap::Schema &s, std::string *e) { return import.OnSchema(s, e); };
    visitor.channel = [&](const mcap::Channel &c, std::string *e) { return import.OnChannel(c, e); };
    visitor.message = [&](const mcap::Message &m, std::string *e) {
      // Tested before the message is taken: at count 0, and then at each multiple of 4096 messages
      // accepted.
      if ((import.message_count() & 0xfff) == 0 && InterruptSignal() != 0) {
        interrupted = true;
        return false;
      }
      return import.OnMessage(m, e);
    };
    visitor.progress = [&](uint64_t done, uint64_t total) {
      progress.Show("converting: " + std::to_string(import.message_count()) + " messages, " + Percent(done, total));
    };
    if (!mcap::Read(options.input, visitor, &error)) {
      if (interrupted) return Interrupted(options.output);
      return Fail("convert", error + "; " + options.output + " is not made");
    }
    // Writes the last, partly filled batch. Of 2500 small messages two batches of 1024 are already
    // written and 452 are pending here.
    if (!import.Flush(&error)) return Fail("convert", error + "; " + options.output + " is not made");
    status = transaction.Commit();
    if (!status.ok()) return Fail("convert", "cannot write " + options.output + ": " + status.Text());
    // From here on the file stays, even if messages were left out and the exit code reports a
    // failure.
    output.Keep();
    ClearProgress();
    std::printf("Converted %s of %s from %s into %s (record file)\n", Counted(import.message_count(), "message").c_str(),
                Counted(import.topic_count(), "topic").c_str(), Printable(options.input).c_str(),
                Printable(options.output).c_str());
    for (const std::string &note : import.notes()) std::printf("  %s\n", note.c_str());
    // Pushes the summary out before the lines on standard error, so that they follow it when both
    // streams go to the same place.
    std::fflush(stdout);
    const std::vector<std::string> left_out = import.LeftOut();
    for (const std::string &line : left_out) Fail("convert", line);
    // Notes alone leave the result a success. Messages left out make it a failure, so that a
    // script notices the loss although the file was made.
    return left_out.empty() ? kExitOk : kExitFailure;
  }
}

}  // namespace

// The direction follows from the content of the input, not from its name or the options: MCAP is
// tested first, then the SQLite header, and anything else is refused before an output is created.
int RunConvert(const ConvertOptions &options) {
  struct stat st {};
  if (stat(options.input.c_str(), &st) != 0) {
    return Fail("convert", options.input + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) return Fail("convert", options.input + " is a folder, not a file to convert");
  // Must precede the creation of the output. With the default action Ctrl-C would end the process
  // without running destructors and leave a partial file behind.
  if (!InstallInterruptHandlers()) {
    return Fail("convert", std::string("cannot set up the Ctrl-C handler: ") + std::strerror(errno));
  }
  if (mcap::LooksLikeMcap(options.input)) {
    // The value returned by Fail is passed over here, since a wrong option is a usage error with
    // its own exit code.
    if (options.compression_given) {
      Fail("convert", "--compression applies to MCAP output, and " + options.input + " is an MCAP file already");
      return kExitUsage;
    }
    return McapToRecord(options);
  }
  static const char kSqliteMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (!StartsWith(options.input, kSqliteMagic, sizeof kSqliteMagic)) {
    return Fail("convert", options.input + " is neither a record file nor an MCAP file");
  }
  // The optional is dereferenced as it is, so the compression name must be one that
  // CompressionFromName knows.
  return RecordToMcap(options, *mcap::CompressionFromName(options.compression));
}

}  // namespace rnr::cli
