/*
 * Walks an MCAP file once from front to back and hands its schemas, channels and messages to the
 * visitor's callbacks as they come. Run checks the opening magic, then takes one record per turn:
 * it seeks past the kinds it does not need, has Chunk unpack a chunk, and gives schemas, channels
 * and messages to Record, which Chunk also calls for the records inside. Both parse contents
 * through Fields. A false from a step ends the walk with the reason in *error_; callbacks already
 * made are not undone. Success needs a footer followed by the closing magic.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "mcap_codec.h"
#include "rnr/mcap.h"
#include "rnr/printable.h"

namespace rnr::mcap {

namespace {

using rnr::core::Printable;

// A chunk is held whole in memory, compressed and not: a claim beyond this is refused rather
// than believed.
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 31;
// Records outside chunks that are read whole (schemas, channels, single messages).
constexpr uint64_t kMaxRecordBytes = uint64_t{1} << 31;

// Closes the file on each return path of its users. unique_ptr skips the deleter for a null
// pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// Reads the fields of one record's content; the first field that runs past the end makes
// every later read fail, and `failed_field` names it.
class Fields {
 public:
  Fields(const uint8_t *data, uint64_t size) : p_(data), left_(size) {}

  // Take has already moved p_ past the field, so the value is read from behind it. The comma makes
  // the result true even when the value read is 0.
  bool U8(uint8_t *v) { return Take(1, "a byte") && (*v = p_[-1], true); }
  bool U16(uint16_t *v) { return Take(2, "a 16-bit field") && (*v = GetU16(p_ - 2), true); }
  bool U32(uint32_t *v) { return Take(4, "a 32-bit field") && (*v = GetU32(p_ - 4), true); }
  bool U64(uint64_t *v) { return Take(8, "a 64-bit field") && (*v = GetU64(p_ - 8), true); }
  // The text is copied out, so it outlives the record buffer. A cut inside the length itself is
  // reported as "a 32-bit field", a cut in the text as `what`.
  bool String(std::string *s, const char *what) {
    uint32_t n = 0;
    if (!U32(&n) || !Take(n, what)) return false;
    s->assign(reinterpret_cast<const char *>(p_ - n), n);
    return true;
  }
  // A map of strings to strings, with its byte length first.
  bool StringMap(Metadata *map) {
    uint32_t n = 0;
    if (!U32(&n) || !Take(n, "the metadata")) return false;
    // A reader of its own, bounded to the map's n bytes, keeps a bad entry length from reaching
    // into whatever follows the map. Its failure has to be copied out, since callers ask the outer
    // reader. Entries stay in file order and repeated keys are kept.
    Fields inner(p_ - n, n);
    while (inner.left_ > 0) {
      std::string key, value;
      if (!inner.String(&key, "a metadata key") || !inner.String(&value, "a metadata value")) {
        failed_ = inner.failed_;
        return false;
      }
      map->emplace_back(std::move(key), std::move(value));
    }
    return true;
  }
  // Takes whatever is left and cannot fail, so check failed() first: after an earlier failure the
  // position is no longer at a field the caller expects.
  const uint8_t *Rest(uint64_t *size) {
    *size = left_;
    const uint8_t *rest = p_;
    p_ += left_;
    left_ = 0;
    return rest;
  }
  const uint8_t *Bytes(uint64_t n, const char *what) { return Take(n, what) ? p_ - n : nullptr; }
  const char *failed() const { return failed_; }

 private:
  // Compares against left_ before moving p_, so even a length near 2^64 cannot push the pointer
  // past the end. With 3 bytes left, U32 sets failed_ to "a 32-bit field" and leaves p_ where it
  // was; later calls keep that first name.
  bool Take(uint64_t n, const char *what) {
    if (failed_ != nullptr) return false;
    if (n > left_) {
      failed_ = what;
      return false;
    }
    p_ += n;
    left_ -= n;
    return true;
  }
  const uint8_t *p_;
  uint64_t left_;
  const char *failed_ = nullptr;
};

class FileReader {
 public:
  // The seen tables have one flag for each value of a 16-bit id, so indexing them with an id from
  // the file is always in range. path and visitor are kept as references and must outlive the
  // reader.
  FileReader(const std::string &path, const Visitor &visitor, std::string *error)
      : path_(path), visitor_(visitor), error_(error), schemas_seen_(65536), channels_seen_(65536) {}

  bool Run() {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path_.c_str(), "rb"));
    if (!file) return Fail(std::string(errno == ENOENT ? "no such file" : std::strerror(errno)));
    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0) return Fail(std::strerror(errno));
    // On Linux, fopen can open a folder for reading, so this needs its own check to give a clear
    // message.
    if (S_ISDIR(st.st_mode)) return Fail("is a folder, not an MCAP file");
    file_ = file.get();
    size_ = static_cast<uint64_t>(st.st_size);
    uint8_t magic[sizeof kMagic];
    // Five bytes decide whether this is MCAP at all; all eight are compared next. A file with '1'
    // where kMagic has '0' thus gets the version message instead of this one.
    if (size_ < sizeof kMagic || !ReadExactly(magic, sizeof magic) || std::memcmp(magic, kMagic, 5) != 0) {
      return Fail("is not an MCAP file (it does not start with the MCAP magic bytes)");
    }
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
      return Fail("is an MCAP file of a format version this program does not read (major version '" +
                  Printable(std::string(1, static_cast<char>(magic[5]))) + "')");
    }
    position_ = sizeof kMagic;
    bool first = true;
    std::string content;
    for (;;) {
      const uint64_t at = position_;
      // position_ never exceeds size_, because a record's length is checked before position_
      // moves, so this subtraction cannot wrap. With 100 bytes and a record at 90, the header fits
      // and leaves 1, so a claimed length of 2 is refused.
      if (size_ - at < kRecordHeaderBytes) {
        return Truncated(at, "a record header needs 9 bytes, " + std::to_string(size_ - at) + " are left" +
                                 (first ? "" : " (the file ends before its footer)"));
      }
      uint8_t head[kRecordHeaderBytes];
      if (!ReadExactly(head, sizeof head)) return Fail(std::strerror(errno));
      const uint8_t opcode = head[0];
      const uint64_t length = GetU64(head + 1);
      const uint64_t left = size_ - at - kRecordHeaderBytes;
      if (length > left) {
        return Truncated(at, "the " + OpcodeName(opcode) + " record there claims " + std::to_string(length) +
                                 " bytes, " + std::to_string(left) + " are left");
      }
      if (first && opcode != kHeader) {
        return Fail("is not a valid MCAP file: its first record (offset 8) is a " + OpcodeName(opcode) +
                    " record, not the header");
      }
      first = false;
      position_ = at + kRecordHeaderBytes + length;
      // Chosen by opcode alone, wherever the record stands: schemas and channels repeated after
      // the data go through Record again, and the visitor sees them again. Unknown opcodes are
      // skipped like the other unwanted ones.
      const bool wanted = opcode == kSchema || opcode == kChannel || opcode == kMessage || opcode == kChunk ||
                          opcode == kFooter;
      if (!wanted) {
        // Attachments, metadata, indexes and the summary: passed over unread.
        if (fseeko(file_, static_cast<off_t>(position_), SEEK_SET) != 0) return Fail(std::strerror(errno));
        ReportProgress();
        continue;
      }
      if (length > (opcode == kChunk ? kMaxChunkBytes : kMaxRecordBytes)) {
        return Malformed(at, opcode, "it is larger than this program reads (" + std::to_string(length) + " bytes)");
      }
      // One buffer serves all top-level records. It is overwritten on the next turn, so pointers
      // into it, such as a message's data, hold only until then.
      content.resize(length);
      if (!ReadExactly(content.data(), length)) return Fail(std::strerror(errno));
      const auto *data = reinterpret_cast<const uint8_t *>(content.data());
      // The footer ends the walk. Its own fields are not used, and bytes after the closing magic
      // are not looked at.
      if (opcode == kFooter) {
        uint8_t tail[sizeof kMagic];
        if (size_ - position_ < sizeof kMagic) {
          return Truncated(position_, "the closing magic bytes after the footer are missing");
        }
        if (!ReadExactly(tail, sizeof tail) || std::memcmp(tail, kMagic, sizeof kMagic) != 0) {
          return Fail("is not a valid MCAP file: no closing magic bytes after the footer at offset " +
                      std::to_string(at));
        }
        ReportProgress();
        return true;
      }
      if (opcode == kChunk) {
        // Chunk and Record have already set *error_ when they return false, so nothing is added
        // here.
        if (!Chunk(at, data, length)) return false;
      } else if (!Record(opcode, data, length, at, "")) {
        return false;
      }
      ReportProgress();
    }
  }

 private:
  bool ReadExactly(void *buffer, size_t n) { return std::fread(buffer, 1, n, file_) == n; }

  // Reasons that start with "is " read on from the path ("a.mcap is truncated ..."), others follow
  // a colon ("a.mcap: no such file"). Returns false so that callers can return it directly.
  bool Fail(const std::string &why) {
    *error_ = Printable(path_) + (why.rfind("is ", 0) == 0 ? " " : ": ") + why;
    return false;
  }
  bool Truncated(uint64_t offset, const std::string &why) {
    return Fail("is truncated at offset " + std::to_string(offset) + ": " + why);
  }
  bool Malformed(uint64_t offset, uint8_t opcode, const std::string &why) {
    return Fail("the " + OpcodeName(opcode) + " record at offset " + std::to_string(offset) + " is malformed: " +
                why);
  }
  // Reports the end of the record just handled. The last call comes at the end of the footer, so
  // the position stays at least 8 bytes short of size_.
  void ReportProgress() {
    if (visitor_.progress) visitor_.progress(position_, size_);
  }

  // Unpacks the whole chunk into chunk_ and checks its CRC before the first inner record is
  // delivered, so a chunk that fails there gives the visitor nothing.
  bool Chunk(uint64_t at, const uint8_t *data, uint64_t length) {
    Fields f(data, length);
    uint64_t start_time = 0, end_time = 0, uncompressed_size = 0, records_size = 0;
    uint32_t crc = 0;
    std::string compression;
    // The chain's result can be dropped: a failure sticks in Fields, makes Bytes return null and
    // shows in failed() below.
    f.U64(&start_time) && f.U64(&end_time) && f.U64(&uncompressed_size) && f.U32(&crc) &&
        f.String(&compression, "the compression name") && f.U64(&records_size);
    const uint8_t *records = f.Bytes(records_size, "the records");
    if (f.failed() != nullptr) return Malformed(at, kChunk, std::string(f.failed()) + " runs past its end");
    // The size is only the file's claim, so it is limited before Decompress works with it.
    if (uncompressed_size > kMaxChunkBytes) {
      return Malformed(at, kChunk, "it claims " + std::to_string(uncompressed_size) +
                                       " bytes of records, more than this program reads");
    }
    std::string why;
    if (!Decompress(compression, records, records_size, uncompressed_size, &chunk_, &why)) {
      return Malformed(at, kChunk, Printable(why));
    }
    // A stored CRC of 0 means that none was recorded. The sum runs over the decompressed records,
    // not the bytes in the file.
    if (crc != 0 && Crc32(0, chunk_.data(), chunk_.size()) != crc) {
      return Malformed(at, kChunk, "the CRC of its records does not match (the file is damaged)");
    }
    const auto *p = reinterpret_cast<const uint8_t *>(chunk_.data());
    const uint64_t size = chunk_.size();
    uint64_t offset = 0;
    const std::string where = " in the chunk at offset " + std::to_string(at);
    while (offset < size) {
      if (size - offset < kRecordHeaderBytes) {
        return Malformed(at, kChunk, "a record header at byte " + std::to_string(offset) + " of its records runs past their end");
      }
      const uint8_t opcode = p[offset];
      const uint64_t record_length = GetU64(p + offset + 1);
      // The length is compared with what is left rather than added to offset, since the sum could
      // wrap for a huge length. With 40 bytes of records and offset 0, at most 40 - 9 = 31 is
      // accepted.
      if (record_length > size - offset - kRecordHeaderBytes) {
        return Malformed(at, kChunk, "the " + OpcodeName(opcode) + " record at byte " + std::to_string(offset) +
                                         " of its records runs past their end");
      }
      // A chunk holds schemas, channels and messages only: any other record of the format there
      // (a chunk in a chunk, say) means the file was not written as the format says, and what
      // it would hold could not be read.
      const bool allowed = opcode == kSchema || opcode == kChannel || opcode == kMessage;
      // Opcodes outside the known range pass this test, and Record then ignores them.
      if (!allowed && opcode >= kHeader && opcode <= kDataEnd) {
        return Malformed(at, kChunk, "it holds a " + OpcodeName(opcode) + " record (at byte " + std::to_string(offset) +
                                         " of its records); a chunk holds only schemas, channels and messages");
      }
      if (!Record(opcode, p + offset + kRecordHeaderBytes, record_length, offset, where)) return false;
      offset += kRecordHeaderBytes + record_length;
    }
    return true;
  }

  // A schema, channel or message record, in the data section (where empty) or in a chunk.
  bool Record(uint8_t opcode, const uint8_t *data, uint64_t length, uint64_t at, const std::string &where) {
    Fields f(data, length);
    auto malformed = [&](const std::string &why) {
      return Fail("the " + OpcodeName(opcode) + " record at " + (where.empty() ? "offset " : "byte ") +
                  std::to_string(at) + where + " is malformed: " + why);
    };
    // Ends the read when a callback returns false. Its text becomes the error as it stands,
    // without the path, or "stopped" if it gave none. `why` is a reference, so the callback's text
    // is seen whichever argument is evaluated first.
    auto done = [&](bool ok, std::string &why) {
      if (!ok && why.empty()) why = "stopped";
      if (!ok) *error_ = why;
      return ok;
    };
    std::string why;
    if (opcode == kSchema) {
      Schema s;
      f.U16(&s.id) && f.String(&s.name, "the name") && f.String(&s.encoding, "the encoding") &&
          f.String(&s.data, "the schema data");
      if (f.failed() != nullptr) return malformed(std::string(f.failed()) + " runs past its end");
      if (s.id == 0) return malformed("schema id 0 is reserved for \"no schema\"");
      schemas_seen_[s.id] = true;
      // An unset callback counts as success, and the id is marked as seen either way, so later
      // references to it are still checked.
      return !visitor_.schema || done(visitor_.schema(s, &why), why);
    }
    if (opcode == kChannel) {
      Channel c;
      f.U16(&c.id) && f.U16(&c.schema_id) && f.String(&c.topic, "the topic") &&
          f.String(&c.message_encoding, "the message encoding") && f.StringMap(&c.metadata);
      if (f.failed() != nullptr) return malformed(std::string(f.failed()) + " runs past its end");
      // Schema id 0 means no schema and needs no record. Any other id must have come earlier in
      // the file, in a chunk or outside one.
      if (c.schema_id != 0 && !schemas_seen_[c.schema_id]) {
        return malformed("it refers to schema " + std::to_string(c.schema_id) + ", which no schema record before it defines");
      }
      channels_seen_[c.id] = true;
      return !visitor_.channel || done(visitor_.channel(c, &why), why);
    }
    if (opcode == kMessage) {
      Message m;
      f.U16(&m.channel_id) && f.U32(&m.sequence) && f.U64(&m.log_time) && f.U64(&m.publish_time);
      if (f.failed() != nullptr) return malformed(std::string(f.failed()) + " runs past its end");
      uint64_t size = 0;
      // Not copied: the data points into the buffer of the current record or chunk, so a visitor
      // that needs it after the callback must copy it.
      m.data = f.Rest(&size);
      m.size = size;
      if (!channels_seen_[m.channel_id]) {
        return malformed("it refers to channel " + std::to_string(m.channel_id) +
                         ", which no channel record before it defines");
      }
      return !visitor_.message || done(visitor_.message(m, &why), why);
    }
    return true;  // opcodes the format does not know, left for its later versions
  }

  const std::string &path_;
  const Visitor &visitor_;
  std::string *error_;
  std::FILE *file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::string chunk_;  // the records of the chunk being read, decompressed
  std::vector<bool> schemas_seen_, channels_seen_;
};

}  // namespace

// Tests the same five bytes as Run's first check, so a file of another format version passes here
// and gets its version message from Read. A missing or shorter file gives false.
bool LooksLikeMcap(const std::string &path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  uint8_t magic[5];
  return file && std::fread(magic, 1, sizeof magic, file.get()) == sizeof magic &&
         std::memcmp(magic, kMagic, sizeof magic) == 0;
}

bool Read(const std::string &path, const Visitor &visitor, std::string *error) {
  return FileReader(path, visitor, error).Run();
}

}  // namespace rnr::mcap
