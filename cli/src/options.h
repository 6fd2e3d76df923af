// Command line of rnr: which command runs with which options. Parsing is pure (no I/O), so a
// usage error is a value the caller prints, with exit code 2.
#ifndef RNR_CLI_OPTIONS_H
#define RNR_CLI_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rnr::cli {

enum class Command { kNone, kRecord, kReplay, kInfo, kDump, kRetype, kTopics, kConvert, kMerge };

struct TopicPair {
  std::string topic_name;
  std::string type_name;                      // empty: whatever type its writers announce
};

struct RecordOptions {
  int domain_id = 0;
  bool record_all = false;
  std::vector<TopicPair> topics;
  std::vector<std::string> include_patterns;  // -e: topics whose names these match
  std::vector<std::string> exclude_patterns;  // -x: left out of -a and -e
  std::vector<std::string> idl_files;         // types for writers that offer none
  std::string output;                         // empty: a name from the local time
  std::optional<int64_t> duration_ns;         // record until Ctrl-C when absent
  std::optional<uint64_t> buffer_bytes;       // the recorder's default when absent
  std::optional<int64_t> type_wait_ns;        // the recorder's default when absent
  uint64_t max_size_bytes = 0;                // split into parts of this size; 0: no split
  int64_t max_duration_ns = 0;                // split into parts of this duration; 0: no split
  std::vector<std::string> partitions;        // --partition: DDS partition patterns; none: every partition
  bool write_ahead_log = false;               // --journal wal; else the rollback journal
};

// A point in time given on the command line: nanoseconds since the Unix epoch, or since the
// first sample of the file when relative.
struct TimePoint {
  int64_t ns = 0;
  bool relative = false;
};

struct TopicRemap {
  std::string from;                           // the recorded topic name
  std::string to;                             // the name it is published under
};

struct ReplayOptions {
  std::string file;
  int domain_id = 0;
  std::vector<std::string> idl_files;         // types for topics recorded without a description
  int64_t wait_readers_ns = 3'000'000'000;    // longest wait for the readers to match; 0: none
  int64_t delay_ns = 0;                       // fixed delay after that wait
  double rate = 1.0;                          // factor on the recorded gaps, 0.01..100
  bool max_speed = false;                     // as fast as possible, in storage order
  int32_t rounds = 1;                         // times the file is played; 0: until stopped
  std::optional<int64_t> start_offset_ns;     // from the file's first sample
  std::optional<TimePoint> start_time;
  std::optional<int64_t> duration_ns;         // from the start
  std::optional<TimePoint> end_time;
  std::vector<std::string> topic_names;       // -t: exact names
  std::vector<std::string> include_patterns;  // -e
  std::vector<std::string> exclude_patterns;  // -x
  std::vector<TopicRemap> remaps;             // --remap OLD:=NEW
  enum class SourceTime { kAuto, kRecorded, kReplay };
  SourceTime source_time = SourceTime::kAuto;  // --source-time
  std::vector<TopicRemap> partition_remaps;   // --partition-remap OLD:=NEW (NEW empty: left out)
  bool default_partition = false;             // --default-partition: no partitions at all
  bool skip_bad_rows = false;                 // rows that cannot be replayed are no failure
};

struct InfoOptions {
  std::string file;
  std::vector<std::string> idl_files;         // types for topics recorded without a description
  bool json = false;                          // one JSON object instead of the text
};

enum class DumpFormat { kJson, kCsv };

struct DumpOptions {
  std::string file;
  std::vector<std::string> topic_names;       // empty: every topic
  std::optional<uint64_t> limit;
  std::vector<std::string> idl_files;         // types for topics recorded without a description
  std::optional<TimePoint> start;             // samples from this time on
  std::optional<TimePoint> end;               // samples before this time
  DumpFormat format = DumpFormat::kJson;
};

struct RetypeOptions {
  std::string file;
  std::vector<std::string> idl_files;         // at least one
  std::vector<std::string> topic_names;       // empty: every topic without a description
};

struct TopicsOptions {
  int domain_id = 0;
  bool watch = false;                         // reprint every second until Ctrl-C
  bool json = false;                          // one JSON object per topic per line
  int64_t wait_ns = 2'000'000'000;            // discovery time before the first listing
};

struct ConvertOptions {
  std::string input;                          // a record file or an MCAP file
  std::string output;                         // required; an existing file is not overwritten
  std::string compression = "zstd";           // MCAP chunks: none, zstd or lz4
  bool compression_given = false;
};

struct MergeOptions {
  std::vector<std::string> inputs;            // record files, at least one
  std::string output;                         // required; an existing file is not overwritten
};

struct Invocation {
  Command command = Command::kNone;
  bool help = false;                          // --help: print the command's help, exit 0
  bool version = false;
  bool bash_completion = false;               // --bash-completion: print the bash completion script
  int logger_level = 3;                       // the core's threshold; warnings and errors by default
  RecordOptions record;
  ReplayOptions replay;
  InfoOptions info;
  DumpOptions dump;
  RetypeOptions retype;
  TopicsOptions topics;
  ConvertOptions convert;
  MergeOptions merge;
};

struct ParseResult {
  bool ok = false;
  Invocation invocation;
  std::string error;                          // one line, without the program name, when !ok
};

// Parses argv[1..] (the program name excluded).
ParseResult ParseCommandLine(const std::vector<std::string> &args);

// The core threshold for a level name ("error", "warning", "info", "debug", "verbose", "fatal");
// nothing for an unknown name.
std::optional<int> LoggerLevelFromName(std::string_view name);

std::string_view CommandName(Command command);
// The bash completion script, made from the option tables so that it names every option.
std::string BashCompletionScript();
// Help text of a command, or the program's overview for Command::kNone.
std::string HelpText(Command command);

}  // namespace rnr::cli

#endif
