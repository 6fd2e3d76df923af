/*
 * Writes an MCAP file in one forward pass, never seeking back. Open writes the magic and header;
 * schemas and channels go straight to the file, with copies kept for the summary; messages gather
 * in chunk_ until FlushChunk writes them with their indexes; Finish adds the data end, summary and
 * footer. Calls must come in that order, with schemas and channels before the first message. All
 * output passes through Write, whose position_ supplies the offsets stored in the indexes. The
 * first failure is kept, and later calls then do nothing but report failure.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mcap_codec.h"
#include "rnr/mcap.h"

namespace rnr::mcap {

namespace {

// A whole record: opcode, content length, content.
std::string Record(Opcode opcode, const std::string &content) {
  std::string record;
  record.reserve(kRecordHeaderBytes + content.size());
  PutU8(record, opcode);
  PutU64(record, content.size());
  record += content;
  return record;
}

constexpr size_t kFileBufferBytes = 1 << 20;

}  // namespace

// Finish clears file_, so this closes only a file that was not finished. Messages still in chunk_
// are dropped and no footer is written.
Writer::~Writer() {
  if (file_ != nullptr) std::fclose(file_);
}

// Keeps the first reason only, since later failures tend to follow from it. Returns false so that
// callers can return it directly.
bool Writer::Fail(const std::string &what) {
  if (!failed_) {
    failed_ = true;
    error_ = what;
  }
  return false;
}

// position_ and the CRC move only after fwrite has taken all the bytes. stdio buffers them, so a
// disk error may surface in a later call or not until Finish.
bool Writer::Write(const void *data, size_t size) {
  if (failed_) return false;
  if (size == 0) return true;
  if (std::fwrite(data, 1, size, file_) != size) return Fail("cannot write " + path_ + ": " + std::strerror(errno));
  if (in_data_section_) data_crc_ = Crc32(data_crc_, data, size);
  position_ += size;
  return true;
}

bool Writer::Open(const std::string &path, Compression compression, std::string_view library, uint64_t chunk_bytes) {
  path_ = path;
  compression_ = compression;
  chunk_bytes_ = chunk_bytes;
  // O_EXCL makes the existence check and the creation one step, so an existing file is never
  // overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(path + " already exists; choose another file with -o FILE");
    return Fail("cannot create " + path + ": " + std::strerror(errno));
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    return Fail("cannot write " + path + ": " + std::strerror(errno));
  }
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(file_, nullptr, _IOFBF, kFileBufferBytes);
  std::string header;
  PutString(header, "");  // profile: none of the well-known ones (ros1, ros2)
  PutString(header, library);
  // With the library "abc" the content is 4 + 4 + 3 = 11 bytes, and the record 9 + 11 = 20.
  return Write(kMagic, sizeof kMagic) && Write(Record(kHeader, header));
}

uint16_t Writer::AddSchema(std::string_view name, std::string_view encoding, std::string_view data) {
  if (failed_ || file_ == nullptr) return 0;
  // Schemas are written at once, outside chunks. Refusing them from the first message on keeps
  // them ahead of every chunk, and AddChannel does the same.
  if (messages_started_) return Fail("a schema after the first message"), 0;
  // Ids count from 1, because 0 is the failure result and means "no schema" in a channel. After
  // 65535 schemas the next id would be 65536, which wraps to 0 in 16 bits.
  if (schema_records_.size() >= 0xffff) return Fail("more than 65535 schemas"), 0;
  // The length field has 32 bits, and PutString would cut a larger size down to fit.
  if (data.size() > 0xffffffffu) return Fail("a schema longer than 4 GiB"), 0;
  const auto id = static_cast<uint16_t>(schema_records_.size() + 1);
  std::string content;
  PutU16(content, id);
  PutString(content, name);
  PutString(content, encoding);
  PutString(content, data);
  schema_records_.push_back(Record(kSchema, content));
  return Write(schema_records_.back()) ? id : 0;
}

uint16_t Writer::AddChannel(uint16_t schema_id, std::string_view topic, std::string_view message_encoding,
                            const Metadata &metadata) {
  if (failed_ || file_ == nullptr) return 0;
  if (messages_started_) return Fail("a channel after the first message"), 0;
  if (channel_records_.size() >= 0xffff) return Fail("more than 65535 channels (topics)"), 0;
  const auto id = static_cast<uint16_t>(channel_records_.size() + 1);
  std::string content;
  PutU16(content, id);
  PutU16(content, schema_id);
  PutString(content, topic);
  PutString(content, message_encoding);
  std::string map;
  for (const auto &[key, value] : metadata) {
    PutString(map, key);
    PutString(map, value);
  }
  // The map is preceded by its length in bytes, not its number of entries: one entry "a" = "bc"
  // takes (4 + 1) + (4 + 2) = 11.
  PutU32(content, static_cast<uint32_t>(map.size()));
  content += map;
  channel_records_.push_back(Record(kChannel, content));
  // The zero entry makes the id known to AddMessage and puts a channel without messages into the
  // statistics.
  channel_message_counts_[id] = 0;
  return Write(channel_records_.back()) ? id : 0;
}

// Copies the message into chunk_, so nothing may reach the file until a later call. The caller's
// data is not needed after the return.
bool Writer::AddMessage(uint16_t channel_id, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
                        const uint8_t *data, size_t size) {
  if (failed_ || file_ == nullptr) return false;
  auto count = channel_message_counts_.find(channel_id);
  if (count == channel_message_counts_.end()) return Fail("a message of channel " + std::to_string(channel_id) + ", which was never added");
  messages_started_ = true;
  if (chunk_.empty()) {
    chunk_start_time_ = chunk_end_time_ = log_time;
  } else {
    chunk_start_time_ = std::min(chunk_start_time_, log_time);
    chunk_end_time_ = std::max(chunk_end_time_, log_time);
  }
  // Taken before the append, so it is where the record's header starts in the uncompressed chunk.
  // The first message is at 0; if it has 10 bytes of data, the second is at 9 + 22 + 10 = 41.
  chunk_index_entries_[channel_id].emplace_back(log_time, chunk_.size());
  PutU8(chunk_, kMessage);
  PutU64(chunk_, 2 + 4 + 8 + 8 + size);
  PutU16(chunk_, channel_id);
  PutU32(chunk_, sequence);
  PutU64(chunk_, log_time);
  PutU64(chunk_, publish_time);
  chunk_.append(reinterpret_cast<const char *>(data), size);
  if (message_count_ == 0) {
    first_time_ = last_time_ = log_time;
  } else {
    first_time_ = std::min(first_time_, log_time);
    last_time_ = std::max(last_time_, log_time);
  }
  ++message_count_;
  ++count->second;
  // Checked after the append, so a chunk can pass chunk_bytes_ by part of its last message. A
  // limit of 0 gives each message its own chunk.
  return chunk_.size() >= chunk_bytes_ ? FlushChunk() : true;
}

bool Writer::FlushChunk() {
  if (chunk_.empty()) return !failed_;
  ChunkIndex index{};
  index.start_time = chunk_start_time_;
  index.end_time = chunk_end_time_;
  // Must be read before the chunk is written, as Write moves position_.
  index.offset = position_;
  index.uncompressed_size = chunk_.size();
  const uint32_t crc = Crc32(0, chunk_.data(), chunk_.size());
  std::string why;
  if (!Compress(compression_, reinterpret_cast<const uint8_t *>(chunk_.data()), chunk_.size(), &compressed_, &why)) {
    return Fail(why);
  }
  index.compressed_size = compressed_.size();
  const std::string_view compression = CompressionName(compression_);
  std::string head;
  PutU8(head, kChunk);
  // Built by hand to spare a copy of the compressed data, so this sum must match the fields below.
  // With no compression name and 100 bytes of data it is 140, and index.length becomes 149 with
  // the record header.
  PutU64(head, 8 + 8 + 8 + 4 + 4 + compression.size() + 8 + compressed_.size());
  PutU64(head, chunk_start_time_);
  PutU64(head, chunk_end_time_);
  PutU64(head, chunk_.size());
  PutU32(head, crc);
  PutString(head, compression);
  PutU64(head, compressed_.size());
  if (!Write(head) || !Write(compressed_)) return false;
  index.length = head.size() + compressed_.size();

  // One message index per channel, in channel order, entries in log-time order.
  const uint64_t indexes_start = position_;
  std::string record;
  for (auto &[channel_id, entries] : chunk_index_entries_) {
    if (!std::is_sorted(entries.begin(), entries.end())) std::sort(entries.begin(), entries.end());
    // Again the position before the write, here of this channel's index record.
    index.message_index_offsets[channel_id] = position_;
    record.clear();
    PutU8(record, kMessageIndex);
    // Each entry is two 64-bit values, so 3 entries give 2 + 4 + 48 = 54.
    PutU64(record, 2 + 4 + 16 * entries.size());
    PutU16(record, channel_id);
    PutU32(record, static_cast<uint32_t>(16 * entries.size()));
    for (const auto &[time, offset] : entries) {
      PutU64(record, time);
      PutU64(record, offset);
    }
    if (!Write(record)) return false;
  }
  index.message_index_length = position_ - indexes_start;
  chunk_indexes_.push_back(std::move(index));
  // Both are cleared together, because the entries hold offsets into chunk_ and the next chunk
  // starts again at 0.
  chunk_.clear();
  chunk_index_entries_.clear();
  return true;
}

bool Writer::Finish() {
  if (failed_ || file_ == nullptr) return false;
  if (!FlushChunk()) return false;
  std::string data_end;
  // The sum is stored before the data end record is written, so it covers just the bytes ahead of
  // that record.
  PutU32(data_end, data_crc_);
  if (!Write(Record(kDataEnd, data_end))) return false;
  in_data_section_ = false;

  // The summary: one group of records per opcode, each group found by a summary offset.
  const uint64_t summary_start = position_;
  uint32_t summary_crc = 0;
  std::string summary_offsets;
  // Writes one group, adds it to the summary CRC and queues a summary offset with its start and
  // length. The queued records are written after all groups.
  auto group = [&](Opcode opcode, const std::vector<std::string> &records) {
    const uint64_t start = position_;
    for (const std::string &r : records) {
      summary_crc = Crc32(summary_crc, r.data(), r.size());
      if (!Write(r)) return false;
    }
    std::string content;
    PutU8(content, opcode);
    PutU64(content, start);
    PutU64(content, position_ - start);
    summary_offsets += Record(kSummaryOffset, content);
    return true;
  };
  std::string stats;
  PutU64(stats, message_count_);
  PutU16(stats, static_cast<uint16_t>(schema_records_.size()));
  PutU32(stats, static_cast<uint32_t>(channel_records_.size()));
  PutU32(stats, 0);  // attachments
  PutU32(stats, 0);  // metadata records
  PutU32(stats, static_cast<uint32_t>(chunk_indexes_.size()));
  PutU64(stats, first_time_);
  PutU64(stats, last_time_);
  // The map's length in bytes: 2 for the id and 8 for the count, so 3 channels give 30.
  PutU32(stats, static_cast<uint32_t>(channel_message_counts_.size() * 10));
  for (const auto &[id, count] : channel_message_counts_) {
    PutU16(stats, id);
    PutU64(stats, count);
  }
  std::vector<std::string> chunk_index_records;
  for (const ChunkIndex &c : chunk_indexes_) {
    std::string content;
    PutU64(content, c.start_time);
    PutU64(content, c.end_time);
    PutU64(content, c.offset);
    PutU64(content, c.length);
    PutU32(content, static_cast<uint32_t>(c.message_index_offsets.size() * 10));
    for (const auto &[id, offset] : c.message_index_offsets) {
      PutU16(content, id);
      PutU64(content, offset);
    }
    PutU64(content, c.message_index_length);
    PutString(content, CompressionName(compression_));
    PutU64(content, c.compressed_size);
    PutU64(content, c.uncompressed_size);
    chunk_index_records.push_back(Record(kChunkIndex, content));
  }
  // Empty groups are skipped, so no summary offset points at nothing. The statistics group is
  // always written.
  if (!schema_records_.empty() && !group(kSchema, schema_records_)) return false;
  if (!channel_records_.empty() && !group(kChannel, channel_records_)) return false;
  if (!group(kStatistics, {Record(kStatistics, stats)})) return false;
  if (!chunk_index_records.empty() && !group(kChunkIndex, chunk_index_records)) return false;
  const uint64_t summary_offset_start = position_;
  summary_crc = Crc32(summary_crc, summary_offsets.data(), summary_offsets.size());
  if (!Write(summary_offsets)) return false;

  // The footer's CRC runs over the summary, the summary offsets and the footer up to itself.
  std::string footer;
  // Built by hand because its CRC must cover the footer's first 1 + 8 + 8 + 8 = 25 bytes before
  // the CRC itself is appended.
  PutU8(footer, kFooter);
  PutU64(footer, 8 + 8 + 4);
  PutU64(footer, summary_start);
  PutU64(footer, summary_offset_start);
  summary_crc = Crc32(summary_crc, footer.data(), footer.size());
  PutU32(footer, summary_crc);
  if (!Write(footer) || !Write(kMagic, sizeof kMagic)) return false;

  std::FILE *file = file_;
  // Cleared before closing, so the destructor cannot close the file twice and later calls are
  // refused.
  file_ = nullptr;
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // Saved because fclose may change errno. fclose stands first in the test below so that it runs
  // even when the flush failed.
  const int flush_errno = errno;
  if (std::fclose(file) != 0 || !flushed) {
    return Fail("cannot write " + path_ + ": " + std::strerror(flushed ? errno : flush_errno));
  }
  return true;
}

}  // namespace rnr::mcap
