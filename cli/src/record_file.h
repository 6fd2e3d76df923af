// Access to a record file for info, dump, retype and the checks before a replay. The connection
// is opened read-only unless a command asks to write (retype); a wrong path never creates a file.
#ifndef RNR_CLI_RECORD_FILE_H
#define RNR_CLI_RECORD_FILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rnr/sqlite.h"

namespace rnr::cli {

struct FileTopic {
  int64_t id = 0;
  std::string topic_name;
  std::string type_name;
  std::string metastring;                     // empty when the file holds none
  std::optional<bool> with_key;               // unknown until a writer of the topic was seen
  int64_t sample_count = 0;
  int64_t byte_count = 0;                     // of the samples' payloads
  std::optional<int64_t> first_timestamp;     // nanoseconds since the Unix epoch
  std::optional<int64_t> last_timestamp;
};

// The main QoS of a recorded writer, as the integers its QoS text carries; absent where the
// text does not hold the path as an integer.
struct FileWriter {
  std::string guid;
  int64_t topic_id = 0;
  std::optional<int64_t> reliability, durability, ownership, ownership_strength, destination_order,
      liveliness, lease_sec, lease_nsec, deadline_sec, deadline_nsec;
  std::vector<std::string> partitions;  // of its publisher; none: the default partition
  int64_t row_id = 0;                   // writers._id
};

class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile &) = delete;
  RecordFile &operator=(const RecordFile &) = delete;

  // Opens an existing record file, read-only unless `writable`, and checks that it has the record
  // tables. On failure *error is a sentence naming the file and what is wrong with it.
  bool Open(const std::string &path, std::string *error, bool writable = false);

  // Every topic in id order; with its sample count and time span when with_stats is set (a pass
  // over all samples).
  bool ReadTopics(std::vector<FileTopic> *topics, std::string *error, bool with_stats = true);
  bool ReadWriters(std::vector<FileWriter> *writers, std::string *error);
  // The samples each topic's recording lost, by topic id; nothing when the file has no table of
  // losses (made by a recorder that did not keep one).
  bool ReadLostCounts(std::optional<std::map<int64_t, int64_t>> *lost, std::string *error);
  // The recorded timestamps of all samples in storage (and replay) order.
  bool ReadTimestamps(std::vector<int64_t> *timestamps, std::string *error);

  // For queries of the commands' own; valid while the RecordFile lives.
  const sqlite::Connection &connection() const { return connection_; }
  sqlite::Connection &connection() { return connection_; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  sqlite::Connection connection_;
};

}  // namespace rnr::cli

#endif
