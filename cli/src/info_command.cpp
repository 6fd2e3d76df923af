// rnr info: what a record file holds, read through a read-only connection.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "rnr/idl_types.h"
#include "rnr/saturating.h"
#include "record_file.h"
#include "rnr/partitions.h"
#include "terminal.h"
#include "text_format.h"

namespace rnr::cli {

using rnr::core::IdlTypes;

namespace {

// Seconds from this value upward are shown by DurationText as "infinite"; the nanosecond part is
// not looked at then.
constexpr int64_t kInfiniteSec = 0x7fffffff;

// The position in names is the numeric kind, so the order of each list passed in matters. With
// {"best_effort", "reliable"}, 1 gives "reliable", 7 gives "7" and a missing value gives "?".
std::string KindName(const std::optional<int64_t> &kind, std::initializer_list<const char *> names) {
  if (!kind) return "?";
  // The sign is tested before the cast: a negative kind turned into size_t would be huge, and the
  // test keeps it on the path that prints the number.
  if (*kind >= 0 && static_cast<size_t>(*kind) < names.size()) return names.begin()[*kind];
  return std::to_string(*kind);
}

// Joins both parts into seconds with three decimals: 1 s and 500000000 ns give "1.500s". Without
// seconds the result is "?", while missing nanoseconds count as 0.
std::string DurationText(const std::optional<int64_t> &sec, const std::optional<int64_t> &nsec) {
  if (!sec) return "?";
  if (*sec >= kInfiniteSec) return "infinite";
  char text[48];
  std::snprintf(text, sizeof text, "%.3fs", static_cast<double>(*sec) + static_cast<double>(nsec.value_or(0)) / 1e9);
  return text;
}

// One line of key=value pairs for the text output; WriterJson gives the same settings as JSON, so
// a setting added to one usually belongs in the other. The name lists are repeated there and must
// stay in the same order.
std::string WriterQosText(const FileWriter &w) {
  std::string s;
  s += "reliability=" + KindName(w.reliability, {"best_effort", "reliable"});
  s += " durability=" + KindName(w.durability, {"volatile", "transient_local", "transient", "persistent"});
  s += " ownership=" + KindName(w.ownership, {"shared", "exclusive"});
  // The strength is shown for exclusive ownership (kind 1) only, and only if it was read.
  if (w.ownership && *w.ownership == 1 && w.ownership_strength) {
    s += "(strength " + std::to_string(*w.ownership_strength) + ")";
  }
  s += " deadline=" + DurationText(w.deadline_sec, w.deadline_nsec);
  s += " liveliness=" + KindName(w.liveliness, {"automatic", "manual_by_participant", "manual_by_topic"});
  // The lease duration follows the liveliness kind after a slash, as in "automatic/infinite".
  s += "/" + DurationText(w.lease_sec, w.lease_nsec);
  s += " destination_order=" + KindName(w.destination_order, {"by_reception_timestamp", "by_source_timestamp"});
  s += " partitions=" + Printable(rnr::core::PartitionsText(w.partitions));
  return s;
}

// The indent is put before every line, so the same function serves the whole file (no indent) and
// a single topic (two spaces).
void PrintSpan(std::FILE *out, const char *indent, const std::optional<int64_t> &first, const std::optional<int64_t> &last) {
  // One missing end makes the span meaningless, so all three lines then show a dash, which keeps
  // the layout the same for empty files and topics.
  if (!first || !last) {
    std::fprintf(out, "%sfirst:    -\n%slast:     -\n%sduration: -\n", indent, indent, indent);
    return;
  }
  std::fprintf(out, "%sfirst:    %s (%" PRId64 ")\n", indent, IsoTimeUtc(*first).c_str(), *first);
  std::fprintf(out, "%slast:     %s (%" PRId64 ")\n", indent, IsoTimeUtc(*last).c_str(), *last);
  // Apart by more than int64 holds when a writer stamped nonsense: the difference is taken wider.
  const __int128 span = static_cast<__int128>(*last) - *first;
  std::fprintf(out, "%sduration: %.3f s\n", indent, static_cast<double>(span) / 1e9);
}

// What the file (or an IDL file) tells of the topic's type.
std::string TypeDescriptionText(const FileTopic &t, const IdlTypes &idl_types) {
  // The cases run from best to worst source: a description stored in the file wins, and IDL files
  // are consulted only without one. Both output formats use this text.
  if (!t.metastring.empty()) return "type description stored";
  const std::string none = "no type description (recorded without one)";
  if (idl_types.empty()) return none + "; pass --idl FILE to decode";
  std::optional<IdlTypes::Found> found = idl_types.Find(t.type_name);
  if (!found) return none + "; " + Printable(t.type_name) + " is not in " + idl_types.FileList();
  // The type was found by name but no description could be built from it, so the reason kept in
  // found->error is passed on.
  if (found->metastring.empty()) return none + "; " + Printable(found->file) + " cannot describe it: " + found->error;
  return "no type description in the file; from IDL file " + Printable(found->file);
}

// Yields a bare JSON token, a number or null, so the caller must not put quotes around it.
std::string JsonOptional(const std::optional<int64_t> &value) { return value ? std::to_string(*value) : "null"; }

// Three decimals, without quotes. The value must be finite, because printf would write inf or nan,
// which JSON does not know; PrintJson therefore divides only when the span is above 0.
std::string JsonNumber(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Builds one writer object, used both inside its topic and in the list of writers without a listed
// topic.
std::string WriterJson(const FileWriter &w) {
  // Unlike KindName alone, a missing kind becomes null here and not the string "?". The durations
  // keep DurationText's strings, including "?".
  auto kind = [](const std::optional<int64_t> &k, std::initializer_list<const char *> names) {
    return k ? JsonString(KindName(k, names)) : std::string("null");
  };
  return "{\"guid\":" + JsonString(w.guid) + ",\"topic_id\":" + std::to_string(w.topic_id) +
         ",\"reliability\":" + kind(w.reliability, {"best_effort", "reliable"}) +
         ",\"durability\":" + kind(w.durability, {"volatile", "transient_local", "transient", "persistent"}) +
         ",\"ownership\":" + kind(w.ownership, {"shared", "exclusive"}) +
         ",\"ownership_strength\":" + JsonOptional(w.ownership_strength) +
         ",\"deadline\":" + JsonString(DurationText(w.deadline_sec, w.deadline_nsec)) +
         ",\"liveliness\":" + kind(w.liveliness, {"automatic", "manual_by_participant", "manual_by_topic"}) +
         ",\"lease_duration\":" + JsonString(DurationText(w.lease_sec, w.lease_nsec)) +
         ",\"destination_order\":" + kind(w.destination_order, {"by_reception_timestamp", "by_source_timestamp"}) +
         ",\"partitions\":[" + [&w] {
           std::string list;
           for (const std::string &p : w.partitions) list += (list.empty() ? "" : ",") + JsonString(p);
           return list;
         }() + "]}";
}

// Seconds between two timestamps, taken wider than int64; 0 without both.
double SpanSeconds(const std::optional<int64_t> &first, const std::optional<int64_t> &last) {
  // The JSON output needs a number, so a missing end gives 0 here where PrintSpan prints dashes.
  if (!first || !last) return 0;
  return static_cast<double>(static_cast<__int128>(*last) - *first) / 1e9;
}

// The whole description as one JSON object on one line.
void PrintJson(std::FILE *out, const std::string &path, int64_t size, const std::vector<FileTopic> &topics,
               const std::vector<FileWriter> &writers, const std::optional<std::map<int64_t, int64_t>> &lost,
               const IdlTypes &idl_types) {
  // Everything is gathered in one pass over the topics and printed by a single call at the end,
  // since the totals come before the topic list in the object.
  int64_t total = 0, bytes = 0, lost_total = 0;
  std::optional<int64_t> first, last;
  std::string topic_items;
  for (const auto &t : topics) {
    total += t.sample_count;
    bytes += t.byte_count;
    // The first timestamp met is taken as it is and later ones are compared with it; topics
    // without timestamps leave the range alone.
    if (t.first_timestamp) first = first ? std::min(*first, *t.first_timestamp) : *t.first_timestamp;
    if (t.last_timestamp) last = last ? std::max(*last, *t.last_timestamp) : *t.last_timestamp;
    std::optional<int64_t> topic_lost;
    // Two kinds of absence are kept apart: without loss counts for the file the field is null, but
    // a topic missing from existing counts lost 0.
    if (lost) topic_lost = lost->count(t.id) != 0 ? lost->at(t.id) : 0;
    if (topic_lost) lost_total = core::SaturatingAdd(lost_total, *topic_lost);
    // The span is 0 for a single sample or for missing timestamps; rate and bandwidth are then 0
    // as well. For example, 11 samples over 10 s give a rate of 1.000, while the bandwidth divides
    // all bytes by the 10 s.
    const double span = SpanSeconds(t.first_timestamp, t.last_timestamp);
    // A rate needs two samples: n samples span n - 1 gaps.
    const double rate = span > 0 ? static_cast<double>(t.sample_count - 1) / span : 0;
    std::string writer_items;
    for (const auto &w : writers) {
      // The comma goes before every item but the first, which the still empty string reveals;
      // topics and orphans are joined the same way.
      if (w.topic_id == t.id) writer_items += (writer_items.empty() ? "" : ",") + WriterJson(w);
    }
    topic_items += std::string(topic_items.empty() ? "" : ",") + "{\"id\":" + std::to_string(t.id) +
                   ",\"topic\":" + JsonString(t.topic_name) + ",\"type\":" + JsonString(t.type_name) +
                   ",\"keyed\":" + (t.with_key ? (*t.with_key ? "true" : "false") : "null") +
                   ",\"type_description\":" + (t.metastring.empty() ? "false" : "true") +
                   ",\"type_description_text\":" + JsonString(TypeDescriptionText(t, idl_types)) +
                   ",\"samples\":" + std::to_string(t.sample_count) + ",\"bytes\":" + std::to_string(t.byte_count) +
                   ",\"lost\":" + JsonOptional(topic_lost) + ",\"first_timestamp\":" + JsonOptional(t.first_timestamp) +
                   ",\"last_timestamp\":" + JsonOptional(t.last_timestamp) + ",\"duration_s\":" + JsonNumber(span) +
                   ",\"rate_hz\":" + JsonNumber(rate) +
                   ",\"bandwidth_bytes_per_s\":" + JsonNumber(span > 0 ? static_cast<double>(t.byte_count) / span : 0) +
                   ",\"writers\":[" + writer_items + "]}";
  }
  // Writers whose topic_id matches no topic would otherwise vanish from the output, although
  // writer_count includes them.
  std::string orphans;
  for (const auto &w : writers) {
    const bool listed = std::any_of(topics.begin(), topics.end(), [&w](const FileTopic &t) { return t.id == w.topic_id; });
    if (!listed) orphans += (orphans.empty() ? "" : ",") + WriterJson(w);
  }
  std::fprintf(out,
               "{\"file\":%s,\"size_bytes\":%" PRId64 ",\"topic_count\":%zu,\"writer_count\":%zu,\"samples\":%" PRId64
               ",\"bytes\":%" PRId64 ",\"lost\":%s,\"first_timestamp\":%s,\"last_timestamp\":%s,\"duration_s\":%s,"
               "\"topics\":[%s],\"writers_of_no_listed_topic\":[%s]}\n",
               JsonString(path).c_str(), size, topics.size(), writers.size(), total, bytes,
               lost ? std::to_string(lost_total).c_str() : "null", JsonOptional(first).c_str(),
               JsonOptional(last).c_str(), JsonNumber(SpanSeconds(first, last)).c_str(), topic_items.c_str(),
               orphans.c_str());
}

}  // namespace

// Everything is read and loaded before the first line is printed, so a file that cannot be read
// gives an error and no half description. The order of the reads decides which error is reported,
// as the first failure ends the command.
int RunInfo(const InfoOptions &options) {
  RecordFile file;
  std::string error;
  std::vector<FileTopic> topics;
  std::vector<FileWriter> writers;
  // The calls are chained with ||, so reading starts only after a successful Open and error holds
  // the message of the call that failed.
  if (!file.Open(options.file, &error) || !file.ReadTopics(&topics, &error) || !file.ReadWriters(&writers, &error)) {
    return Fail("info", error);
  }
  std::optional<std::map<int64_t, int64_t>> lost;
  if (!file.ReadLostCounts(&lost, &error)) return Fail("info", error);
  IdlTypes idl_types;
  if (!idl_types.Load(options.idl_files, &error)) return Fail("info", error);
  // Zeroed first, so the size reads 0 if stat fails.
  struct stat st {};
  stat(options.file.c_str(), &st);

  if (options.json) {
    PrintJson(stdout, options.file, static_cast<int64_t>(st.st_size), topics, writers, lost, idl_types);
    // Output is buffered, so a full disk or a closed pipe may show only at the flush; without this
    // check a truncated description would end with kExitOk.
    if (std::fflush(stdout) != 0) return Fail("info", "cannot write to standard output");
    return kExitOk;
  }

  // The same totals and time range as PrintJson computes, here for the header lines of the text
  // output.
  int64_t total = 0;
  std::optional<int64_t> first, last;
  for (const auto &t : topics) {
    total += t.sample_count;
    if (t.first_timestamp) first = first ? std::min(*first, *t.first_timestamp) : *t.first_timestamp;
    if (t.last_timestamp) last = last ? std::max(*last, *t.last_timestamp) : *t.last_timestamp;
  }

  std::FILE *out = stdout;
  std::fprintf(out, "file:     %s\n", Printable(options.file).c_str());
  std::fprintf(out, "size:     %lld bytes\n", static_cast<long long>(st.st_size));
  std::fprintf(out, "topics:   %zu\n", topics.size());
  std::fprintf(out, "writers:  %zu\n", writers.size());
  std::fprintf(out, "samples:  %" PRId64 "\n", total);
  if (lost) {
    int64_t lost_total = 0;
    for (const auto &entry : *lost) lost_total = core::SaturatingAdd(lost_total, entry.second);
    std::fprintf(out, "lost:     %" PRId64 "%s\n", lost_total,
                 lost_total > 0 ? " (the recording could not store every sample it received)" : "");
  }
  PrintSpan(out, "", first, last);

  // Marks, by index into writers, those printed under a topic; the last loop prints what is left,
  // so each writer appears under a topic or at the end.
  std::vector<bool> writer_shown(writers.size(), false);
  for (const auto &t : topics) {
    if (t.sample_count == 0) continue;  // listed apart below
    std::fprintf(out, "\ntopic %" PRId64 ": %s\n", t.id, Printable(t.topic_name).c_str());
    std::fprintf(out, "  type:     %s\n", Printable(t.type_name).c_str());
    // Separates a topic whose writers gave no key information from one that no recorded writer
    // belongs to.
    const bool writer_seen = std::any_of(writers.begin(), writers.end(), [&t](const FileWriter &w) { return w.topic_id == t.id; });
    std::fprintf(out, "  keyed:    %s\n", t.with_key ? (*t.with_key ? "yes" : "no") : writer_seen ? "unknown" : "unknown (no writer seen)");
    std::fprintf(out, "  metadata: %s\n", TypeDescriptionText(t, idl_types).c_str());
    std::fprintf(out, "  samples:  %" PRId64 "\n", t.sample_count);
    // count comes before at, which throws for an id that is not in the map.
    if (lost && lost->count(t.id) != 0 && lost->at(t.id) > 0) std::fprintf(out, "  lost:     %" PRId64 "\n", lost->at(t.id));
    PrintSpan(out, "  ", t.first_timestamp, t.last_timestamp);
    for (size_t i = 0; i < writers.size(); ++i) {
      if (writers[i].topic_id != t.id) continue;
      writer_shown[i] = true;
      std::fprintf(out, "  writer %s\n    %s\n", Printable(writers[i].guid).c_str(), WriterQosText(writers[i]).c_str());
    }
  }
  // Topics asked for that hold nothing: a topic no writer announced, or whose writers sent nothing.
  bool empty_header = false;
  for (const auto &t : topics) {
    if (t.sample_count != 0) continue;
    // The heading is printed with the first empty topic, so a file without any gets no heading.
    if (!empty_header) std::fprintf(out, "\ntopics with no samples:\n");
    empty_header = true;
    const bool writer_seen = std::any_of(writers.begin(), writers.end(), [&t](const FileWriter &w) { return w.topic_id == t.id; });
    std::fprintf(out, "  topic %" PRId64 ": %s (%s)%s\n", t.id, Printable(t.topic_name).c_str(),
                 Printable(t.type_name).c_str(), writer_seen ? "" : ": no writer seen");
    for (size_t i = 0; i < writers.size(); ++i) {
      if (writers[i].topic_id != t.id) continue;
      writer_shown[i] = true;
      std::fprintf(out, "    writer %s\n      %s\n", Printable(writers[i].guid).c_str(), WriterQosText(writers[i]).c_str());
    }
  }
  bool header = false;
  for (size_t i = 0; i < writers.size(); ++i) {
    if (writer_shown[i]) continue;
    if (!header) std::fprintf(out, "\nwriters of no listed topic:\n");
    header = true;
    std::fprintf(out, "  writer %s (topic id %" PRId64 ")\n    %s\n", Printable(writers[i].guid).c_str(), writers[i].topic_id,
                 WriterQosText(writers[i]).c_str());
  }
  if (std::fflush(out) != 0) return Fail("info", "cannot write to standard output");
  return kExitOk;
}

}  // namespace rnr::cli
