// MCAP files: the container that other robotics and pub/sub tools read and write. The writer
// makes a complete, indexed file (chunks with message indexes, a summary with schemas,
// channels, statistics and chunk indexes, summary offsets, CRCs); the reader walks a file from
// its start, checking every record against the file's size before it reads it, so that a
// truncated or foreign file is an error that names the offset, never a crash.
#ifndef RNR_CORE_MCAP_H
#define RNR_CORE_MCAP_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rnr::mcap {

enum class Compression { kNone, kZstd, kLz4 };

// "none", "zstd", "lz4"; nothing for another name.
std::optional<Compression> CompressionFromName(std::string_view name);

using Metadata = std::vector<std::pair<std::string, std::string>>;

// Writes one MCAP file. Schemas and channels are written at the start of the data section, so
// add them all before the first message; messages go into chunks of about `chunk_bytes`
// (uncompressed), each followed by its message indexes. Every call after a failure returns
// false and leaves the file as it is; error() says what failed.
class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // Creates `path`, which must not exist (an existing file is never overwritten), and writes
  // the magic and the header record.
  bool Open(const std::string &path, Compression compression, std::string_view library,
            uint64_t chunk_bytes = 1 << 20);
  // The new schema's id (1, 2, ...), 0 on failure.
  uint16_t AddSchema(std::string_view name, std::string_view encoding, std::string_view data);
  // The new channel's id (1, 2, ...), 0 on failure; schema_id 0: a channel without schema.
  uint16_t AddChannel(uint16_t schema_id, std::string_view topic, std::string_view message_encoding,
                      const Metadata &metadata);
  // Times in nanoseconds since the Unix epoch.
  bool AddMessage(uint16_t channel_id, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
                  const uint8_t *data, size_t size);
  // Writes the last chunk, the data end, the summary, the summary offsets and the footer, and
  // closes the file (its contents on the disk). True when the whole file is written.
  bool Finish();

  const std::string &error() const { return error_; }
  uint64_t message_count() const { return message_count_; }

 private:
  struct ChunkIndex {
    uint64_t start_time, end_time, offset, length;
    std::map<uint16_t, uint64_t> message_index_offsets;
    uint64_t message_index_length, compressed_size, uncompressed_size;
  };
  bool Fail(const std::string &what);
  // Writes bytes at the end of the file; while the data section is open they count into its CRC.
  bool Write(const void *data, size_t size);
  bool Write(const std::string &bytes) { return Write(bytes.data(), bytes.size()); }
  bool FlushChunk();

  std::FILE *file_ = nullptr;
  std::string path_;
  std::string error_;
  bool failed_ = false;
  Compression compression_ = Compression::kZstd;
  uint64_t chunk_bytes_ = 0;
  uint64_t position_ = 0;             // bytes written so far: the offset of the next record
  uint32_t data_crc_ = 0;             // running CRC of the data section
  bool in_data_section_ = true;
  bool messages_started_ = false;
  std::vector<std::string> schema_records_, channel_records_;  // repeated in the summary
  std::map<uint16_t, uint64_t> channel_message_counts_;
  uint64_t message_count_ = 0;
  uint64_t first_time_ = 0, last_time_ = 0;
  // The chunk being filled: its message records, and per channel (log time, offset in it).
  std::string chunk_;
  std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_index_entries_;
  uint64_t chunk_start_time_ = 0, chunk_end_time_ = 0;
  std::string compressed_;            // reused between chunks
  std::vector<ChunkIndex> chunk_indexes_;
};

struct Schema {
  uint16_t id = 0;
  std::string name;
  std::string encoding;
  std::string data;
};

struct Channel {
  uint16_t id = 0;
  uint16_t schema_id = 0;  // 0: none
  std::string topic;
  std::string message_encoding;
  Metadata metadata;
};

struct Message {
  uint16_t channel_id = 0;
  uint32_t sequence = 0;
  uint64_t log_time = 0;
  uint64_t publish_time = 0;
  const uint8_t *data = nullptr;  // valid during the callback only
  size_t size = 0;
};

// What the reader hands on, in file order. A callback returns false to stop the reading (Read
// then fails with the callback's own error text, which it puts into *error).
struct Visitor {
  std::function<bool(const Schema &, std::string *error)> schema;
  std::function<bool(const Channel &, std::string *error)> channel;
  std::function<bool(const Message &, std::string *error)> message;
  // Called now and then with the bytes of the file read so far and the file's size.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// True when the first bytes of `path` are the MCAP magic.
bool LooksLikeMcap(const std::string &path);

// Reads the file at `path` from its start to its footer and closing magic: schema, channel and
// message records (also inside chunks, whose CRCs are checked) go to the visitor; the summary
// is passed over. Each channel comes before its messages and each schema before its channels,
// as the format requires. On failure *error is one sentence naming the file and, for a broken
// file, the offset ("... truncated: the record at offset 4096 needs 1200 bytes, 300 are left").
bool Read(const std::string &path, const Visitor &visitor, std::string *error);

}  // namespace rnr::mcap

#endif
