// What the MCAP writer and reader share: the magic, the record opcodes, little-endian fields,
// the CRC and the chunk compressions.
#ifndef RNR_CORE_MCAP_CODEC_H
#define RNR_CORE_MCAP_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rnr/mcap.h"

namespace rnr::mcap {

inline constexpr uint8_t kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
// Every record: an opcode byte and a 64-bit content length, then the content.
inline constexpr size_t kRecordHeaderBytes = 9;

enum Opcode : uint8_t {
  kHeader = 0x01, kFooter = 0x02, kSchema = 0x03, kChannel = 0x04, kMessage = 0x05, kChunk = 0x06,
  kMessageIndex = 0x07, kChunkIndex = 0x08, kAttachment = 0x09, kAttachmentIndex = 0x0a, kStatistics = 0x0b,
  kMetadata = 0x0c, kMetadataIndex = 0x0d, kSummaryOffset = 0x0e, kDataEnd = 0x0f,
};

// A record name for messages ("chunk", "opcode 0x42").
std::string OpcodeName(uint8_t opcode);

// The compression's name in a chunk record ("" for none).
std::string_view CompressionName(Compression compression);

// Appends little-endian fields, and strings and byte runs with a 32-bit length before them.
inline void PutU8(std::string &out, uint8_t v) { out.push_back(static_cast<char>(v)); }
inline void PutU16(std::string &out, uint16_t v) {
  char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.append(b, 2);
}
inline void PutU32(std::string &out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 4);
}
inline void PutU64(std::string &out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 8);
}
inline void PutString(std::string &out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.append(s.data(), s.size());
}
inline uint16_t GetU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t *p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }

// CRC-32 (the one of zip and PNG), continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, const void *data, size_t size);

// Compresses `size` bytes into *out (replacing it); false with *error on failure.
bool Compress(Compression compression, const uint8_t *data, size_t size, std::string *out, std::string *error);
// Decompresses a chunk's records, which must come out at exactly `uncompressed_size` bytes.
bool Decompress(std::string_view compression, const uint8_t *data, size_t size, uint64_t uncompressed_size,
                std::string *out, std::string *error);

}  // namespace rnr::mcap

#endif
