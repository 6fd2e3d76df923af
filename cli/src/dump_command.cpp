// rnr dump: every sample of a record file as one JSON object per line, decoded through the type
// description that the file stores for its topic, or for a topic recorded without one, through
// the type of the same name from an IDL file the user names (--idl).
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

int AppendText(void *context, const char *text, size_t length) {
  static_cast<std::string *>(context)->append(text, length);
  return 1;
}

constexpr char kCsvHeader[] = "id,topic,type,timestamp,value,data_base64,error";

class SampleDecoder {
 public:
  SampleDecoder(RecordFile *file, const IdlTypes *idl_types) : file_(file), idl_types_(idl_types) {}

  bool Init(std::string *error) {
    // The library's text is indented JSON: json() checks it and gives it back on one line.
    const sqlite::Status prepared = compact_.Prepare(file_->connection(), "SELECT json(?)", "the JSON check");
    if (!prepared.ok()) *error = prepared.message;
    return prepared.ok();
  }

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

  // One sample as the output shows it: decoded, or its bytes with the reason why not.
  struct Decoded {
    bool known_topic = false;
    std::string topic_name, type_name;
    std::string value;  // JSON; empty when not decoded
    std::string reason;
  };
  Decoded Decode(int64_t topic_id, const uint8_t *bytes, size_t size) {
    Decoded d;
    auto it = topics_.find(topic_id);
    if (it == topics_.end()) {
      d.reason = "the sample's topic id " + std::to_string(topic_id) + " is not in the file's topics";
      return d;
    }
    d.known_topic = true;
    d.topic_name = it->second.topic_name;
    d.type_name = it->second.type_name;
    if (it->second.meta == nullptr) {
      d.reason = it->second.no_meta_reason;
    } else if (!Decode(it->second.meta, it->second.type_source, bytes, size, &d.value, &d.reason)) {
      d.value.clear();
    }
    return d;
  }

  // One JSON line of output, without the newline.
  std::string Line(int64_t id, int64_t topic_id, int64_t timestamp, const uint8_t *bytes, size_t size) {
    const Decoded d = Decode(topic_id, bytes, size);
    std::string line = "{\"id\":" + std::to_string(id);
    if (d.known_topic) {
      line += ",\"topic\":" + JsonString(d.topic_name);
      line += ",\"type\":" + JsonString(d.type_name);
    } else {
      line += ",\"topic\":null,\"type\":null";
    }
    line += ",\"timestamp\":" + std::to_string(timestamp);
    if (!d.value.empty()) {
      line += ",\"value\":" + d.value;
    } else {
      line += ",\"data_base64\":\"" + Base64(bytes, size) + "\"";
      line += ",\"error\":" + JsonString(d.reason);
    }
    line += '}';
    return line;
  }

  // One CSV row (the columns of kCsvHeader), without the line end.
  std::string CsvRow(int64_t id, int64_t topic_id, int64_t timestamp, const uint8_t *bytes, size_t size) {
    const Decoded d = Decode(topic_id, bytes, size);
    return std::to_string(id) + "," + CsvField(d.topic_name) + "," + CsvField(d.type_name) + "," +
           std::to_string(timestamp) + "," + CsvField(d.value) + "," + (d.value.empty() ? Base64(bytes, size) : "") +
           "," + CsvField(d.reason);
  }

 private:
  bool Decode(const cdr_meta *meta, const std::string &type_source, const uint8_t *bytes, size_t size, std::string *value,
              std::string *reason) {
    if (size > UINT32_MAX) {
      *reason = "the sample is too large to decode";
      return false;
    }
    void *obj = nullptr;
    if (xcdr_deserialize(meta, bytes, static_cast<uint32_t>(size), &obj) != 0 || obj == nullptr) {
      if (obj != nullptr) cdr_free(meta, obj);
      *reason = "the sample's bytes do not decode with " + type_source;
      return false;
    }
    std::string text;
    int rc = cdr_dump_data_v2(meta, obj, AppendText, &text, 3);
    cdr_free(meta, obj);
    if (rc != 0) {
      *reason = "the decoded sample cannot be printed";
      return false;
    }
    sqlite::ScopedReset reset(compact_);
    bool ok = compact_.BindText(1, text).Step() == sqlite::StepResult::kRow && !compact_.IsNull(0);
    if (ok) *value = compact_.ColumnText(0);
    if (!ok) *reason = "the decoded sample is not valid JSON";
    return ok;
  }

  RecordFile *file_;
  const IdlTypes *idl_types_;
  sqlite::Statement compact_;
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

  SampleDecoder decoder(&file, &idl_types);
  if (!decoder.Init(&error)) return Fail("dump", options.file + ": " + error);
  for (const auto &t : topics) decoder.AddTopic(t);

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
  const bool csv = options.format == DumpFormat::kCsv;
  if (csv && std::printf("%s\r\n", kCsvHeader) < 0) return Fail("dump", "cannot write to standard output");
  sqlite::StepResult step;
  while ((step = samples.Step()) == sqlite::StepResult::kRow) {
    const sqlite::Statement::Blob blob = samples.ColumnBlob(3);
    std::string line = csv ? decoder.CsvRow(samples.ColumnInt64(0), samples.ColumnInt64(1), samples.ColumnInt64(2),
                                            blob.data, blob.size)
                           : decoder.Line(samples.ColumnInt64(0), samples.ColumnInt64(1), samples.ColumnInt64(2),
                                          blob.data, blob.size);
    line += csv ? "\r\n" : "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
      return Fail("dump", "cannot write to standard output");
    }
  }
  if (step != sqlite::StepResult::kDone) {
    return Fail("dump", options.file + ": cannot read samples: " + samples.status().message);
  }
  if (std::fflush(stdout) != 0) return Fail("dump", "cannot write to standard output");
  return kExitOk;
}

}  // namespace rnr::cli
