// rnr dump: every sample of a record file as one JSON object per line, decoded through the type
// description that the file stores for its topic, or for a topic recorded without one, through
// the type of the same name from an IDL file the user names (--idl). Each value is written to
// standard output as the library produces it, chunk by chunk: memory stays at the sample's bytes
// and a buffer, whatever the size of the sample or of its text.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <queltdds/cdr.h>

#include "commands.h"
#include "rnr/csv_field.h"
#include "rnr/described_type.h"
#include "rnr/idl_types.h"
#include "record_file.h"
#include "text_format.h"

namespace rnr::cli {

using rnr::core::CsvField;
using rnr::core::CsvFieldWriter;
using rnr::core::DescriptionMismatch;
using rnr::core::IdlTypes;

namespace {

struct MetaDeleter {
  void operator()(cdr_meta *meta) const { cdr_free_meta(meta); }
};
using MetaPtr = std::unique_ptr<cdr_meta, MetaDeleter>;

// How one topic's samples are decoded; the parsed type is shared by topics with the same text.
struct TopicDecoder {
  std::string topic_name;
  std::string type_name;
  const cdr_meta *meta = nullptr;
  std::string no_meta_reason;   // why samples of this topic are not decoded, when meta is null
  std::string type_source;      // where the type comes from, for the decode error
};

constexpr char kCsvHeader[] = "id,topic,type,timestamp,value,data_base64,error";

// Where a sample's JSON text goes as the library hands it over in chunks: into a JSON line after
// `,"value":`, or into the value field of a CSV row. Nothing is written before the first chunk, so
// that a sample that does not decode (no chunk at all) can still be written as its bytes.
struct ValueSink {
  explicit ValueSink(std::FILE *out, bool csv)
      : out(out), csv(csv), field([this](const char *text, size_t length) { return Write(text, length); }) {}

  std::FILE *out;
  bool csv;
  CsvFieldWriter field;
  bool started = false;
  bool failed = false;  // standard output refused a write

  bool Write(const char *text, size_t length) {
    if (!failed && length > 0 && std::fwrite(text, 1, length, out) != length) failed = true;
    return !failed;
  }
  bool Chunk(const char *text, size_t length) {
    if (csv) {
      started = true;
      return field.Append(text, length);
    }
    if (!started) Write(",\"value\":", 9);
    started = true;
    return Write(text, length);
  }
  static int Callback(void *context, const char *text, size_t length) {
    return static_cast<ValueSink *>(context)->Chunk(text, length) ? 1 : 0;
  }
};

class SampleWriter {
 public:
  SampleWriter(const IdlTypes *idl_types, std::FILE *out, bool csv) : idl_types_(idl_types), out_(out), csv_(csv) {}

  void AddTopic(const FileTopic &topic) {
    TopicDecoder &d = topics_[topic.id];
    d.topic_name = topic.topic_name;
    d.type_name = topic.type_name;
    std::string metastring = topic.metastring;
    std::string source = "the topic's type";
    // A description of another type is as good as none: an IDL file may still have the right one.
    const std::string mismatch = metastring.empty() ? std::string() : DescriptionMismatch(metastring, topic.type_name);
    if (!mismatch.empty()) metastring.clear();
    if (metastring.empty()) {
      const std::string none = mismatch.empty() ? "the file holds no type description for this topic" : mismatch;
      if (idl_types_->empty()) {
        d.no_meta_reason = none + " (rnr dump --idl FILE decodes it with a type from an IDL file)";
        return;
      }
      std::optional<IdlTypes::Found> found = idl_types_->Find(topic.type_name);
      if (!found) {
        d.no_meta_reason = none + ", and no IDL file given defines " + topic.type_name;
        return;
      }
      if (found->metastring.empty()) {
        d.no_meta_reason = none + ", and " + found->file + " cannot describe it: " + found->error;
        return;
      }
      metastring = found->metastring;
      source = "the type " + topic.type_name + " from " + found->file;
    }
    auto it = metas_.find(metastring);
    if (it == metas_.end()) {
      cdr_meta *meta = nullptr;
      if (cdr_parse(&meta, metastring.c_str()) != 0) meta = nullptr;
      it = metas_.emplace(metastring, MetaPtr(meta)).first;
    }
    d.meta = it->second.get();
    d.type_source = source;
    if (d.meta == nullptr) d.no_meta_reason = "the type description of this topic cannot be parsed";
  }

  // Writes one sample as a JSON line or a CSV row, its value streamed as the library writes it:
  // the text of a large sample is never held whole. False with *error when it cannot be written.
  bool Write(int64_t id, int64_t topic_id, int64_t timestamp, const uint8_t *bytes, size_t size, std::string *error) {
    const TopicDecoder *topic = nullptr;
    std::string reason;
    auto it = topics_.find(topic_id);
    if (it == topics_.end()) {
      reason = "the sample's topic id " + std::to_string(topic_id) + " is not in the file's topics";
    } else {
      topic = &it->second;
      if (topic->meta == nullptr) reason = topic->no_meta_reason;
    }
    std::string head;
    if (csv_) {
      head = std::to_string(id) + "," + (topic ? CsvField(topic->topic_name) + "," + CsvField(topic->type_name) : ",") +
             "," + std::to_string(timestamp) + ",";
    } else {
      head = "{\"id\":" + std::to_string(id) +
             (topic ? ",\"topic\":" + JsonString(topic->topic_name) + ",\"type\":" + JsonString(topic->type_name)
                    : ",\"topic\":null,\"type\":null") +
             ",\"timestamp\":" + std::to_string(timestamp);
    }
    ValueSink sink(out_, csv_);
    sink.Write(head.data(), head.size());
    bool decoded = false;
    if (reason.empty()) {
      const int rc = cdr_write_json(topic->meta, bytes, size, nullptr, &ValueSink::Callback, &sink);
      if (rc == CDR_JSON_OK) {
        decoded = true;
      } else if (rc == CDR_JSON_NOT_DECODABLE || (rc == CDR_JSON_FAILED && !sink.started)) {
        reason = rc == CDR_JSON_NOT_DECODABLE ? "the sample's bytes do not decode with " + topic->type_source
                                              : "the decoded sample cannot be printed";
      } else {
        // Part of the value is out already: the line cannot be mended, the output stops here.
        *error = sink.failed ? "cannot write to standard output"
                             : "sample " + std::to_string(id) + " could not be printed whole (out of memory?)";
        return false;
      }
    }
    std::string tail;
    if (csv_) {
      if (decoded) sink.field.Finish();
      tail = "," + (decoded ? std::string() : Base64(bytes, size)) + "," + CsvField(reason) + "\r\n";
    } else {
      tail = decoded ? std::string("}\n")
                     : ",\"data_base64\":\"" + Base64(bytes, size) + "\",\"error\":" + JsonString(reason) + "}\n";
    }
    sink.Write(tail.data(), tail.size());
    if (sink.failed) *error = "cannot write to standard output";
    return !sink.failed;
  }

 private:
  const IdlTypes *idl_types_;
  std::FILE *out_;
  bool csv_;
  std::map<std::string, MetaPtr> metas_;       // parsed type per metastring text; null: unparsable
  std::map<int64_t, TopicDecoder> topics_;
};

}  // namespace

int RunDump(const DumpOptions &options) {
  RecordFile file;
  std::string error;
  std::vector<FileTopic> topics;
  // The time span of each topic is read only when a relative time needs the first sample.
  const bool relative_times = (options.start && options.start->relative) || (options.end && options.end->relative);
  if (!file.Open(options.file, &error) || !file.ReadTopics(&topics, &error, relative_times)) return Fail("dump", error);
  const std::vector<FileTopic> &all_topics_with_times = topics;
  IdlTypes idl_types;
  if (!idl_types.Load(options.idl_files, &error)) return Fail("dump", error);

  // Topic names become ids here; the ids go into the query as one bound JSON array.
  std::string wanted_ids;
  for (const std::string &name : options.topic_names) {
    bool found = false;
    for (const auto &t : topics) {
      if (t.topic_name != name) continue;
      wanted_ids += (wanted_ids.empty() ? "" : ",") + std::to_string(t.id);
      found = true;
    }
    if (!found) {
      std::string known;
      for (const auto &t : topics) known += (known.empty() ? "" : ", ") + Printable(t.topic_name);
      return Fail("dump", options.file + " has no topic named '" + Printable(name) + "' (topics: " +
                              (known.empty() ? "none" : known) + ")");
    }
  }

  const bool csv = options.format == DumpFormat::kCsv;
  SampleWriter writer(&idl_types, stdout, csv);
  for (const auto &t : topics) writer.AddTopic(t);

  sqlite::Statement samples;
  const sqlite::Status prepared = samples.Prepare(file.connection(),
                                                  "SELECT _id, topic_id, timestamp, serialized_data FROM data "
                                                  "WHERE (?1 IS NULL OR topic_id IN (SELECT value FROM json_each(?1))) "
                                                  "AND (?3 IS NULL OR timestamp >= ?3) AND (?4 IS NULL OR timestamp < ?4) "
                                                  "ORDER BY _id LIMIT ?2",
                                                  "the sample list");
  if (!prepared.ok()) return Fail("dump", options.file + ": cannot read samples: " + prepared.message);
  if (!options.topic_names.empty()) samples.BindTextCopy(1, "[" + wanted_ids + "]");
  int64_t limit = -1;  // SQLite: no limit
  if (options.limit) limit = *options.limit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(*options.limit);
  samples.BindInt64(2, limit);
  // Times relative to the first sample are made absolute with the file's first timestamp.
  if (options.start || options.end) {
    std::optional<int64_t> first;
    for (const auto &t : all_topics_with_times) {
      if (t.first_timestamp) first = first ? std::min(*first, *t.first_timestamp) : *t.first_timestamp;
    }
    auto absolute = [&first](const TimePoint &p) -> std::optional<int64_t> {
      if (!p.relative) return p.ns;
      if (!first) return std::nullopt;
      return *first + p.ns;
    };
    if (options.start) {
      if (auto ns = absolute(*options.start)) samples.BindInt64(3, *ns);
    }
    if (options.end) {
      if (auto ns = absolute(*options.end)) samples.BindInt64(4, *ns);
    }
  }

  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  if (csv && std::printf("%s\r\n", kCsvHeader) < 0) return Fail("dump", "cannot write to standard output");
  sqlite::StepResult step;
  while ((step = samples.Step()) == sqlite::StepResult::kRow) {
    const sqlite::Statement::Blob blob = samples.ColumnBlob(3);
    if (!writer.Write(samples.ColumnInt64(0), samples.ColumnInt64(1), samples.ColumnInt64(2), blob.data, blob.size,
                      &error)) {
      return Fail("dump", error);
    }
  }
  if (step != sqlite::StepResult::kDone) {
    return Fail("dump", options.file + ": cannot read samples: " + samples.status().message);
  }
  if (std::fflush(stdout) != 0) return Fail("dump", "cannot write to standard output");
  return kExitOk;
}

}  // namespace rnr::cli
