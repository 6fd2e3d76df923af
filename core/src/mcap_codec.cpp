/*
 * Compresses and decompresses whole buffers for MCAP chunks, computes their checksum, and turns
 * opcodes and compressions into words and back. Compress picks its method by enum, while
 * Decompress goes by a name and takes the empty name as uncompressed. Decompress treats the
 * claimed size both as a limit on its output and as a size to be met exactly.
 */
#include "mcap_codec.h"

#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace rnr::mcap {

namespace {

// Fast enough for a chunk a millisecond on this kind of machine, and close to the best ratio
// of level 3 on sample payloads.
constexpr int kZstdLevel = 1;

// Frees the context on each way out of Decompress. It starts null because lz4 fills it through a
// separate call, which may fail.
struct Lz4Decompressor {
  LZ4F_dctx *ctx = nullptr;
  ~Lz4Decompressor() {
    if (ctx != nullptr) LZ4F_freeDecompressionContext(ctx);
  }
};

}  // namespace

// The opcode is the index into kNames, so the names must stay in opcode order; slot 0 is only a
// filler. Opcode 5 gives "message", and a value past the range, such as 0x80, gives "opcode 0x80".
std::string OpcodeName(uint8_t opcode) {
  static const char *const kNames[] = {nullptr,      "header",  "footer",          "schema",
                                       "channel",    "message", "chunk",           "message index",
                                       "chunk index", "attachment", "attachment index", "statistics",
                                       "metadata",   "metadata index", "summary offset", "data end"};
  if (opcode >= kHeader && opcode <= kDataEnd) return kNames[opcode];
  char text[32];
  std::snprintf(text, sizeof text, "opcode 0x%02x", opcode);
  return text;
}

// No compression gives the empty name, which Decompress reads as plain bytes.
std::string_view CompressionName(Compression compression) {
  switch (compression) {
    case Compression::kZstd: return "zstd";
    case Compression::kLz4: return "lz4";
    case Compression::kNone: break;
  }
  return "";
}

// Not the reverse of CompressionName: here the word for no compression is "none", and an empty
// name is refused.
std::optional<Compression> CompressionFromName(std::string_view name) {
  if (name == "none") return Compression::kNone;
  if (name == "zstd") return Compression::kZstd;
  if (name == "lz4") return Compression::kLz4;
  return std::nullopt;
}

// Can run over data in pieces: pass 0 for the first and the previous result for each later one.
// With a size of 0 the value comes back unchanged.
uint32_t Crc32(uint32_t crc, const void *data, size_t size) {
  const auto *p = static_cast<const Bytef *>(data);
  // zlib takes at most 4 GiB a call.
  while (size > 0) {
    const uInt n = size > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : static_cast<uInt>(size);
    crc = static_cast<uint32_t>(crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

bool Compress(Compression compression, const uint8_t *data, size_t size, std::string *out, std::string *error) {
  switch (compression) {
    case Compression::kNone:
      out->assign(reinterpret_cast<const char *>(data), size);
      return true;
    case Compression::kZstd: {
      // Sized for the worst case so that one call is enough, then cut to the bytes really written.
      out->resize(ZSTD_compressBound(size));
      size_t n = ZSTD_compress(out->data(), out->size(), data, size, kZstdLevel);
      if (ZSTD_isError(n)) {
        *error = std::string("zstd compression failed: ") + ZSTD_getErrorName(n);
        return false;
      }
      out->resize(n);
      return true;
    }
    case Compression::kLz4: {
      LZ4F_preferences_t prefs{};
      // Stores the uncompressed size in the frame header; lz4 takes 0 to mean unknown.
      prefs.frameInfo.contentSize = size;
      out->resize(LZ4F_compressFrameBound(size, &prefs));
      size_t n = LZ4F_compressFrame(out->data(), out->size(), data, size, &prefs);
      if (LZ4F_isError(n)) {
        *error = std::string("lz4 compression failed: ") + LZ4F_getErrorName(n);
        return false;
      }
      out->resize(n);
      return true;
    }
  }
  return false;
}

namespace {

// The output grows with what the data really yields, up to the size the chunk claims: a small
// chunk that claims gigabytes costs no more memory than its data decompresses to.
constexpr size_t kFirstOutputBytes = 1 << 16;

// Makes room for more output in *out (doubling, at most `limit` in all); nothing when it holds
// `limit` bytes already.
void GrowOutput(std::string *out, uint64_t limit) {
  if (out->size() >= limit) return;
  // With a limit of 200000 bytes the size goes 0, 65536, 131072, 200000.
  const uint64_t next = std::max<uint64_t>(kFirstOutputBytes, uint64_t{out->size()} * 2);
  out->resize(static_cast<size_t>(std::min<uint64_t>(limit, next)));
}

// Owns the context through each return of Decompress. Creation may yield null, which Decompress
// checks, and zstd accepts null when freeing.
struct ZstdDecompressor {
  ZSTD_DCtx *ctx = ZSTD_createDCtx();
  ~ZstdDecompressor() { ZSTD_freeDCtx(ctx); }
};

}  // namespace

// On failure *error is worded to follow the name of the chunk, and *out may hold part of the
// output.
bool Decompress(std::string_view compression, const uint8_t *data, size_t size, uint64_t uncompressed_size,
                std::string *out, std::string *error) {
  if (compression.empty()) {
    // Plain bytes must match the claim too, so a wrong size is refused whatever the compression.
    if (size != uncompressed_size) {
      *error = "its records hold " + std::to_string(size) + " bytes, not the " + std::to_string(uncompressed_size) +
               " it claims";
      return false;
    }
    out->assign(reinterpret_cast<const char *>(data), size);
    return true;
  }
  if (compression != "zstd" && compression != "lz4") {
    *error = "its compression '" + std::string(compression) + "' is not one this program reads (zstd, lz4)";
    return false;
  }
  out->clear();
  size_t done_out = 0;
  if (compression == "zstd") {
    ZstdDecompressor d;
    if (d.ctx == nullptr) {
      *error = "no zstd decompression context";
      return false;
    }
    ZSTD_inBuffer in{data, size, 0};
    size_t frame_left = 0;  // 0 when the last frame read is complete
    // Runs until the input is used up and the last frame is complete, so several zstd frames in a
    // row are read as one output. Both positions start where the last call stopped: o.pos
    // continues at done_out, and in.pos moves forward inside `in`.
    while (true) {
      // Full at the claimed size: one more call still tells whether data is left.
      if (done_out == out->size()) GrowOutput(out, uncompressed_size);
      ZSTD_outBuffer o{out->data(), out->size(), done_out};
      const size_t in_before = in.pos;
      frame_left = ZSTD_decompressStream(d.ctx, &o, &in);
      if (ZSTD_isError(frame_left)) {
        *error = std::string("its zstd data cannot be decompressed: ") + ZSTD_getErrorName(frame_left);
        return false;
      }
      // Compared with the positions before the call, as zstd can return a nonzero hint without
      // having moved either one.
      const bool progress = o.pos != done_out || in.pos != in_before;
      done_out = o.pos;
      if (in.pos == in.size && frame_left == 0) break;
      // Without this the loop would never end on input that stops early, or when the output is
      // full at the claimed size and data is left. The checks below tell these cases apart.
      if (!progress) break;
    }
    // Drops the spare room left by the doubling, so the size of *out is the number of bytes
    // decompressed.
    out->resize(done_out);
    if (in.pos != in.size || frame_left != 0 || done_out != uncompressed_size) {
      *error = in.pos != in.size ? "its zstd data holds more than the " + std::to_string(uncompressed_size) +
                                       " bytes it claims"
               : frame_left != 0 ? std::string("its zstd data ends inside a frame")
                                 : "its zstd data holds " + std::to_string(done_out) + " bytes, not the " +
                                       std::to_string(uncompressed_size) + " it claims";
      return false;
    }
    return true;
  }
  Lz4Decompressor d;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&d.ctx, LZ4F_VERSION))) {
    *error = "no lz4 decompression context";
    return false;
  }
  size_t done_in = 0;
  // Empty input skips the loop and passes only when the claim is 0 bytes as well.
  while (done_in < size) {
    // At the claimed size nothing grows, and the call gets no output room; it can still read the
    // end of the frame, which adds no bytes.
    if (done_out == out->size()) GrowOutput(out, uncompressed_size);
    // Both counts go in as the amount available and come back as the amount used, so they must be
    // set again for each call.
    size_t in_n = size - done_in, out_n = out->size() - done_out;
    size_t hint = LZ4F_decompress(d.ctx, out->data() + done_out, &out_n, data + done_in, &in_n, nullptr);
    if (LZ4F_isError(hint)) {
      *error = std::string("its lz4 data cannot be decompressed: ") + LZ4F_getErrorName(hint);
      return false;
    }
    done_in += in_n;
    done_out += out_n;
    // Unlike the zstd branch, this reads a single frame: bytes after it leave done_in below size
    // and are refused by the check below.
    if (hint == 0) break;                        // the frame is complete
    if (in_n == 0 && out_n == 0) break;          // no progress: the input is short
  }
  out->resize(done_out);
  if (done_out != uncompressed_size || done_in != size) {
    *error = "its lz4 data does not hold the " + std::to_string(uncompressed_size) + " bytes it claims";
    return false;
  }
  return true;
}

}  // namespace rnr::mcap
