#include "rnr/record_merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <string_view>
#include <utility>

#include "rnr/record_file_open.h"
#include "rnr/record_schema.h"
#include "rnr/saturating.h"
#include "rnr/sqlite.h"

namespace rnr::core {

namespace {

namespace schema = record_schema;

// ---------------------------------------------------------------------------------------------
// Sample identity: a 128-bit digest of what makes two rows the same sample (which key, the
// topic or writer of the output, a timestamp, the bytes). Two different samples share a digest
// with a probability of about n^2 / 2^129 for n samples: nil for any file that fits on a disk.

struct Digest {
  uint64_t a = 0, b = 0;
  bool operator==(const Digest &o) const { return a == o.a && b == o.b; }
};

inline uint64_t RotateLeft(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// A 64-bit finalizer whose every input bit changes about half the output bits.
inline uint64_t Avalanche(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

constexpr uint64_t kMulA = 0x87c37b91114253d5ULL;
constexpr uint64_t kMulB = 0x4cf5ad432745937fULL;

// Two lanes over 16-byte blocks. Each lane takes both words of a block but depends on no state
// other than its own, so that the processor works on both lanes at once; for a fixed state,
// each block step is a bijection of either word.
Digest HashBytes(const uint8_t *data, size_t size) {
  uint64_t a = 0x9e3779b97f4a7c15ULL ^ size;
  uint64_t b = 0x6a09e667f3bcc909ULL ^ (size * kMulA);
  auto step = [&a, &b](uint64_t w1, uint64_t w2) {
    const uint64_t m1 = RotateLeft(w1 * kMulA, 31) * kMulB;
    const uint64_t m2 = RotateLeft(w2 * kMulB, 33) * kMulA;
    a = (RotateLeft(a ^ m1, 27) + m2) * 5 + 0x52dce729;
    b = (RotateLeft(b ^ m2, 31) + m1) * 5 + 0x38495ab5;
  };
  size_t offset = 0;
  for (; size - offset >= 16; offset += 16) {
    uint64_t w1, w2;
    std::memcpy(&w1, data + offset, 8);
    std::memcpy(&w2, data + offset + 8, 8);
    step(w1, w2);
  }
  if (offset < size) {
    // The last 16 bytes, some of them taken before; a row shorter than that, padded with zeros.
    uint8_t tail[16] = {};
    if (size < 16) std::memcpy(tail, data, size);
    const uint8_t *last = size >= 16 ? data + size - 16 : tail;
    uint64_t w1, w2;
    std::memcpy(&w1, last, 8);
    std::memcpy(&w2, last + 8, 8);
    step(w1, w2);
  }
  return {Avalanche(a + b), Avalanche(b ^ RotateLeft(a, 17))};
}

// The digest of one way of telling a sample: `kind` says which (below), `id` is the output's
// topic or writer id, `time` the reception or source timestamp.
Digest KeyDigest(const Digest &content, uint64_t kind, int64_t id, int64_t time) {
  const uint64_t x = Avalanche(kind * kMulA ^ static_cast<uint64_t>(id));
  const uint64_t y = Avalanche(static_cast<uint64_t>(time) + kind * kMulB);
  Digest d{Avalanche(content.a ^ x) ^ y, Avalanche(content.b + y) ^ RotateLeft(x, 29)};
  if (d.a == 0 && d.b == 0) d.a = 1;  // all zero marks an empty slot
  return d;
}
constexpr uint64_t kByReception = 1;  // topic, reception timestamp, bytes
constexpr uint64_t kBySource = 2;     // writer, source timestamp, bytes

// How many rows of each input carry a given digest, and how many output rows stand for it.
// Each input's rows are distinct samples, and rows of different inputs pair up: for a digest
// that input j holds seen_j times, the output keeps max_j seen_j rows. A row of input j is a
// duplicate when seen_j (before it) is below that count for one of its digests. A digest that
// no input can bring again is forgotten, which keeps the table as small as the stretch of
// samples in which inputs overlap.
class SampleIdentities {
 public:
  explicit SampleIdentities(size_t inputs) : inputs_(inputs) { slots_.resize(1 << 10); }

  // Makes room for `digests` digests at once, so that the table does not grow step by step.
  void Reserve(uint64_t digests) {
    size_t size = slots_.size();
    while (digests * 4 > size * 3) size *= 2;
    if (size == slots_.size()) return;
    if (used_ == 0) {
      slots_.assign(size, Slot{});
    } else {
      while (slots_.size() < size) Grow();
    }
  }

  // Takes a row of input `input` with these digests; true when an output row stands for it
  // already (the row is left out), false when the caller writes it. created[k] tells whether
  // digest k was new to the table.
  bool TakeRow(size_t input, const Digest *digests, size_t digest_count, bool *created) {
    // Room for every digest first: the slot pointers below must outlive the lookups.
    while ((used_ + digest_count) * 4 > slots_.size() * 3) Grow();
    Slot *slots[2];
    uint32_t seen[2];
    bool duplicate = false;
    for (size_t k = 0; k < digest_count; ++k) {
      const size_t used_before = used_;
      slots[k] = &Find(digests[k]);
      created[k] = used_ != used_before;
      seen[k] = Seen(*slots[k], input);
      if (seen[k] < slots[k]->kept) duplicate = true;
    }
    for (size_t k = 0; k < digest_count; ++k) {
      const uint32_t now_seen = seen[k] + 1;
      SetSeen(*slots[k], input, now_seen);
      slots[k]->kept = std::max(slots[k]->kept, now_seen);
    }
    return duplicate;
  }

  // Removes a digest that no input can bring again, with its counts.
  void Forget(const Digest &d) {
    const size_t mask = slots_.size() - 1;
    size_t i = d.a & mask;
    while (!(slots_[i].digest == d)) {
      if (Empty(slots_[i])) return;
      i = (i + 1) & mask;
    }
    if (!more_.empty()) {
      for (size_t input = 0; input < inputs_; ++input) more_.erase(InputDigest{d, input});
    }
    // Backward shift: a later slot of the probe run moves into the hole unless its own home
    // lies cyclically after the hole, so that every digest stays reachable from its home.
    size_t hole = i;
    for (size_t j = (hole + 1) & mask; !Empty(slots_[j]); j = (j + 1) & mask) {
      const size_t home = slots_[j].digest.a & mask;
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
    --used_;
  }

  size_t size() const { return used_; }

 private:
  struct Slot {
    Digest digest;            // all zero: empty
    uint32_t kept = 0;        // output rows that stand for the digest
    uint64_t seen_once = 0;   // bit j: input j (< 64) holds the digest at least once
  };
  struct InputDigest {
    Digest digest;
    size_t input;
    bool operator==(const InputDigest &o) const { return digest == o.digest && input == o.input; }
  };
  struct InputDigestHash {
    size_t operator()(const InputDigest &k) const { return k.digest.a ^ Avalanche(k.input + 1); }
  };

  static bool Empty(const Slot &s) { return s.digest.a == 0 && s.digest.b == 0; }

  // The slot of the digest, with no counts when new. The caller has made room.
  Slot &Find(const Digest &d) {
    size_t i = d.a & (slots_.size() - 1);
    while (true) {
      Slot &s = slots_[i];
      if (s.digest == d) return s;
      if (Empty(s)) {
        s.digest = d;
        ++used_;
        return s;
      }
      i = (i + 1) & (slots_.size() - 1);
    }
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot &s : old) {
      if (Empty(s)) continue;
      size_t i = s.digest.a & (slots_.size() - 1);
      while (!Empty(slots_[i])) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }
  // Counts beyond "once" (and every count of inputs past the 64th) live in a side table, which
  // only files with repeated rows, or merges of many files, use.
  uint32_t Seen(const Slot &s, size_t input) const {
    if (input < 64 && (s.seen_once & (uint64_t{1} << input)) == 0) return 0;
    auto it = more_.find(InputDigest{s.digest, input});
    if (it != more_.end()) return it->second;
    return input < 64 ? 1 : 0;
  }
  void SetSeen(Slot &s, size_t input, uint32_t n) {
    if (input < 64 && n == 1) {
      s.seen_once |= uint64_t{1} << input;
    } else {
      more_[InputDigest{s.digest, input}] = n;
    }
  }

  size_t inputs_;
  std::vector<Slot> slots_;  // open addressing, linear probing, a power of two long
  size_t used_ = 0;
  std::unordered_map<InputDigest, uint32_t, InputDigestHash> more_;
};

// ---------------------------------------------------------------------------------------------
// One input, read in reception-time order.

struct Row {
  int64_t id = 0;
  int64_t topic_id = 0;
  int64_t writer_column = 0;  // the data row's own writer_id column
  int64_t timestamp = 0;
  bool has_source = false;
  int64_t source_writer = 0;
  int64_t source_timestamp = 0;
  std::string bytes;  // swapped, not copied, from buffer to buffer: its capacity is reused
};

// Copies a blob into a reused string; a string grown far past what it holds now is let go, so
// that one large sample does not pin its size in every buffer it passed through.
void AssignBytes(std::string *to, const sqlite::Statement::Blob &blob) {
  if (to->capacity() > 2 * blob.size + 4096) std::string().swap(*to);
  to->assign(reinterpret_cast<const char *>(blob.data), blob.size);
}

// Empties an arena of bytes for a batch of about `batch_bytes`; one that a large sample grew far
// past that is let go.
void ClearArena(std::string *arena, size_t batch_bytes) {
  if (arena->capacity() > 2 * batch_bytes) std::string().swap(*arena);
  arena->clear();
}

// Rows come in (timestamp, _id) order, in one of two ways.
//
// In one pass (the usual way): rows are read in storage order (NextStored) straight into the
// batches of the input's feed, which puts them in order (see InputFeed). A recording stores its
// rows in time order but for a few that its reader threads put a little late; the feed puts
// them right. A row earlier than one already handed over means the file is in another order:
// the feed says so, and the merge starts over reading this input in two passes.
//
// In two passes: the first reads the order of all rows; the second reads them in storage order
// and the few that come early wait in a buffer; when the buffer would grow past its cap (a file
// in no order at all), the rest are fetched one by one by id.
class InputReader {
 public:
  static constexpr size_t kBufferCap = 64 << 20;

  enum class Read { kRow, kEnd, kFailed, kOutOfOrder };

  bool Open(const std::string &path, bool two_passes, std::string *error) {
    path_ = path;
    two_passes_ = two_passes;
    // Used by one thread only: no per-call locking. Read through the engine's small page cache
    // rather than mapped: mapping every page costs more page faults than the copies it saves,
    // and the memory stays what the cache holds.
    sqlite::Status s = OpenRecordFileForReading(db_, path, SQLITE_OPEN_NOMUTEX);
    if (!s.ok()) return Fail("cannot open: " + s.message, error);
    db_.SetBusyTimeout(2000);
    // One snapshot for every read: a file being recorded keeps growing, and what the first
    // reads saw must hold to the end.
    s = db_.Exec("BEGIN", "starting the read");
    if (!s.ok()) return Fail("cannot read: " + s.message, error);
    has_sources_ = HasTable(schema::kSampleSourcesTable);
    has_lost_ = HasTable(schema::kLostSamplesTable);
    if (has_sources_) {
      sqlite::Statement any;
      s = any.Prepare(db_, "SELECT EXISTS (SELECT 1 FROM rnr_sample_sources)", "the sample source check");
      if (!s.ok() || any.Step() != sqlite::StepResult::kRow) {
        return Fail("cannot read the sample sources: " + (s.ok() ? any.status().message : s.message), error);
      }
      has_notes_ = any.ColumnInt64(0) != 0;
    }
    return true;
  }

  // Gets ready to hand out rows: the statements, and the order of all rows (two passes) or the
  // span of row ids (one pass) that progress is measured against.
  bool Prepare(std::string *error) {
    sqlite::Status s = sequential_.Prepare(
        db_, "SELECT _id, topic_id, writer_id, timestamp, serialized_data FROM data ORDER BY _id", "the sample query");
    // In storage order the notes come from a cursor of their own that keeps pace with the
    // rows, which costs less than a join's lookup per row.
    if (s.ok() && has_sources_) {
      s = sources_.Prepare(db_, "SELECT data_id, writer_id, source_timestamp FROM rnr_sample_sources ORDER BY data_id",
                           "the sample source query");
    }
    if (!s.ok()) return Fail("cannot read the samples: " + s.message, error);
    if (two_passes_) return LoadOrder(error);
    sqlite::Statement span;
    // Two subqueries: each finds its end of the table at once, where one query of both would
    // scan every row.
    s = span.Prepare(db_, "SELECT (SELECT min(_id) FROM data), (SELECT max(_id) FROM data)", "the row id query");
    if (!s.ok() || span.Step() != sqlite::StepResult::kRow) {
      return Fail("cannot read the samples: " + (s.ok() ? span.status().message : s.message), error);
    }
    first_id_ = span.ColumnInt64(0);
    id_span_ = span.IsNull(0) ? 0 : static_cast<uint64_t>(span.ColumnInt64(1) - first_id_) + 1;
    return true;
  }

  // Two passes: the next row in time order into *row (whose string may come back with
  // another's capacity).
  Read Next(Row *row, std::string *error) { return NextOfOrder(row, error); }

  // One pass: the next row in storage order into *row, all but its bytes, which lie at *bytes
  // until the next call; kRow, kEnd or kFailed.
  Read NextStored(Row *row, sqlite::Statement::Blob *bytes, std::string *error) {
    if (ended_) return Read::kEnd;
    const sqlite::StepResult step = sequential_.Step();
    if (step == sqlite::StepResult::kDone) {
      ended_ = true;
      return Read::kEnd;
    }
    if (step == sqlite::StepResult::kError) {
      Fail("cannot read the samples: " + sequential_.status().message, error);
      return Read::kFailed;
    }
    if (!CheckTimestamp(sequential_, 3, error)) return Read::kFailed;
    ReadFields(sequential_, false, row);
    *bytes = sequential_.ColumnBlob(4);
    if (!AttachNote(row, error)) return Read::kFailed;
    last_read_id_ = row->id;
    return Read::kRow;
  }
  bool two_passes() const { return two_passes_; }

  // Rows the input holds, as far as known before reading them: exact in two passes, the span
  // of row ids otherwise.
  uint64_t expected_rows() const { return two_passes_ ? order_.size() : id_span_; }
  // How many of expected_rows() have been read.
  uint64_t rows_passed() const {
    if (two_passes_) return next_;
    return last_read_id_ < first_id_ ? 0 : std::min<uint64_t>(id_span_, last_read_id_ - first_id_ + 1);
  }
  // Whether the file notes the source of any sample.
  bool has_notes() const { return has_notes_; }
  bool has_lost() const { return has_lost_; }
  const std::string &path() const { return path_; }
  sqlite::Connection &connection() { return db_; }

 private:
  bool HasTable(const char *name) {
    sqlite::Statement q;
    q.Prepare(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", "the table check");
    q.BindText(1, name);
    return q.Step() == sqlite::StepResult::kRow && q.ColumnInt64(0) > 0;
  }

  // The first of two passes: the order of all rows.
  bool LoadOrder(std::string *error) {
    sqlite::Statement select;
    sqlite::Status s = select.Prepare(db_, "SELECT _id, timestamp FROM data ORDER BY _id", "the sample order query");
    if (!s.ok()) return Fail("cannot read the samples: " + s.message, error);
    sqlite::StepResult step;
    bool sorted = true;
    while ((step = select.Step()) == sqlite::StepResult::kRow) {
      if (!CheckTimestamp(select, 1, error)) return false;
      const int64_t t = select.ColumnInt64(1);
      if (!order_.empty() && t < order_.back().first) sorted = false;
      order_.emplace_back(t, select.ColumnInt64(0));
    }
    if (step != sqlite::StepResult::kDone) return Fail("cannot read the samples: " + select.status().message, error);
    if (!sorted) std::sort(order_.begin(), order_.end());
    s = by_id_.Prepare(db_,
                       "SELECT d._id, d.topic_id, d.writer_id, d.timestamp, d.serialized_data, " +
                           std::string(has_sources_ ? "s.writer_id, s.source_timestamp FROM data AS d LEFT JOIN "
                                                      "rnr_sample_sources AS s ON s.data_id = d._id "
                                                    : "NULL, NULL FROM data AS d ") +
                           "WHERE d._id = ?1",
                       "the sample query");
    if (!s.ok()) return Fail("cannot read the samples: " + s.message, error);
    return true;
  }

  // The second pass: the next row of the order.
  Read NextOfOrder(Row *row, std::string *error) {
    if (next_ == order_.size()) return Read::kEnd;
    const int64_t target = order_[next_++].second;
    if (!buffer_.empty()) {
      auto it = buffer_.find(target);
      if (it != buffer_.end()) {
        buffer_bytes_ -= it->second.bytes.size() + sizeof(Row);
        std::swap(*row, it->second);
        buffer_.erase(it);
        return Read::kRow;
      }
    }
    if (!by_id_only_) {
      while (true) {
        const sqlite::StepResult step = sequential_.Step();
        if (step != sqlite::StepResult::kRow) return Failed(sequential_, step, target, error);
        if (sequential_.ColumnInt64(0) == target) {
          ReadRow(sequential_, row);
          return AttachNote(row, error) ? Read::kRow : Read::kFailed;
        }
        Row &waiting = buffer_[sequential_.ColumnInt64(0)];
        ReadRow(sequential_, &waiting);
        if (!AttachNote(&waiting, error)) return Read::kFailed;
        buffer_bytes_ += waiting.bytes.size() + sizeof(Row);
        if (buffer_bytes_ > kBufferCap) {
          by_id_only_ = true;
          break;
        }
      }
    }
    sqlite::ScopedReset reset(by_id_);
    by_id_.BindInt64(1, target);
    const sqlite::StepResult step = by_id_.Step();
    if (step != sqlite::StepResult::kRow) return Failed(by_id_, step, target, error);
    ReadRow(by_id_, row);
    return Read::kRow;
  }

  // Whether column `column` of the row, its timestamp, is nanoseconds as it must be.
  bool CheckTimestamp(const sqlite::Statement &s, int column, std::string *error) {
    if (s.ColumnType(column) == SQLITE_INTEGER) return true;
    return Fail("sample " + std::to_string(s.ColumnInt64(0)) + " has the timestamp '" + s.ColumnText(column) +
                    "', not nanoseconds since the Unix epoch",
                error);
  }
  // The columns of data (and of the note, when the statement has them).
  static void ReadRow(const sqlite::Statement &s, Row *row) {
    ReadFields(s, s.ColumnCount() > 6, row);
    AssignBytes(&row->bytes, s.ColumnBlob(4));
  }
  // All but the bytes; `with_note` when the statement has the note's two columns.
  static void ReadFields(const sqlite::Statement &s, bool with_note, Row *row) {
    row->id = s.ColumnInt64(0);
    row->topic_id = s.ColumnInt64(1);
    row->writer_column = s.ColumnInt64(2);
    row->timestamp = s.ColumnInt64(3);
    row->has_source = with_note && !s.IsNull(5) && !s.IsNull(6);
    row->source_writer = row->has_source ? s.ColumnInt64(5) : 0;
    row->source_timestamp = row->has_source ? s.ColumnInt64(6) : 0;
  }
  // The note of a row read in storage order: the notes' cursor moves up to the row's id.
  bool AttachNote(Row *row, std::string *error) {
    if (!has_sources_) return true;
    while (!sources_done_ && (!source_read_ || source_id_ < row->id)) {
      const sqlite::StepResult step = sources_.Step();
      if (step == sqlite::StepResult::kError) return Fail("cannot read the sample sources: " + sources_.status().message, error);
      if (step == sqlite::StepResult::kDone) {
        sources_done_ = true;
        break;
      }
      source_read_ = true;
      source_id_ = sources_.ColumnInt64(0);
      source_writer_ = sources_.ColumnInt64(1);
      source_timestamp_ = sources_.ColumnInt64(2);
    }
    if (source_read_ && source_id_ == row->id) {
      row->has_source = true;
      row->source_writer = source_writer_;
      row->source_timestamp = source_timestamp_;
    }
    return true;
  }
  Read Failed(const sqlite::Statement &s, sqlite::StepResult step, int64_t id, std::string *error) {
    if (step == sqlite::StepResult::kError) {
      Fail("cannot read the samples: " + s.status().message, error);
    } else {
      Fail("sample " + std::to_string(id) + " went missing while the file was read", error);
    }
    return Read::kFailed;
  }
  bool Fail(const std::string &what, std::string *error) {
    *error = path_ + ": " + what;
    return false;
  }

  std::string path_;
  bool two_passes_ = false;
  sqlite::Connection db_;
  // Statements before the connection they run on: declared after it, destroyed first.
  sqlite::Statement sequential_, sources_, by_id_;
  // The notes' cursor: the last note read, and whether it has passed the last one.
  bool source_read_ = false, sources_done_ = false;
  int64_t source_id_ = 0, source_writer_ = 0, source_timestamp_ = 0;
  bool has_sources_ = false, has_notes_ = false, has_lost_ = false;

  // One pass.
  bool ended_ = false;
  int64_t first_id_ = 0, last_read_id_ = INT64_MIN;
  uint64_t id_span_ = 0;

  // Two passes.
  std::vector<std::pair<int64_t, int64_t>> order_;  // (timestamp, _id), sorted
  size_t next_ = 0;
  std::unordered_map<int64_t, Row> buffer_;          // read in storage order ahead of their turn
  size_t buffer_bytes_ = 0;
  bool by_id_only_ = false;
};

// ---------------------------------------------------------------------------------------------
// An input read on a thread of its own.

// What the output makes of one input's rows: its topics and writers row ids -> the output's,
// and which identity keys rows get. Filled before any row is read, only read afterwards.
struct InputMapping {
  std::unordered_map<int64_t, int64_t> topic_of, writer_of;
  bool reception_keys = false, source_keys = false;

  // The output's topic or writer for an input's id; 0 when the input lacks it. Ids from 0 up
  // to a bound (a file's run from 1 on, as a rule) are looked up in an array, made by Freeze.
  int64_t Topic(int64_t id) const { return Find(topic_of, topic_array_, id); }
  int64_t Writer(int64_t id) const { return Find(writer_of, writer_array_, id); }
  void Freeze() {
    Fill(topic_of, &topic_array_);
    Fill(writer_of, &writer_array_);
  }

 private:
  static constexpr int64_t kArrayIds = 1 << 16;
  static int64_t Find(const std::unordered_map<int64_t, int64_t> &map, const std::vector<int64_t> &array, int64_t id) {
    if (id >= 0 && id < static_cast<int64_t>(array.size())) return array[id];
    if (id >= 0 && id < kArrayIds) return 0;
    auto it = map.find(id);
    return it == map.end() ? 0 : it->second;
  }
  static void Fill(const std::unordered_map<int64_t, int64_t> &map, std::vector<int64_t> *array) {
    int64_t end = 0;
    for (const auto &[from, to] : map) {
      if (from >= 0 && from < kArrayIds) end = std::max(end, from + 1);
    }
    array->assign(end, 0);
    for (const auto &[from, to] : map) {
      if (from >= 0 && from < end) (*array)[from] = to;
    }
  }
  std::vector<int64_t> topic_array_, writer_array_;
};

// A row with what the output makes of it.
struct Head {
  Row row;  // read in two passes: its bytes string stays with the reading thread
  // The row's bytes: in an arena of its batch or of the next one, which stops growing before
  // the batch is handed over.
  const std::string *arena = nullptr;
  size_t offset = 0, size = 0;
  std::string_view bytes() const { return std::string_view(arena->data() + offset, size); }
  int64_t topic_id = 0;       // the output's; 0: the file lacks the row's topic
  int64_t source_writer = 0;  // the output's writer of the row's note; 0: no (usable) note
  Digest digests[2];          // the reception key first, then the source key if there is one
  size_t digest_count = 0;
  bool has_source_key = false;
};

void Resolve(const InputMapping &mapping, Head *head, const uint8_t *bytes) {
  const Row &row = head->row;
  head->topic_id = mapping.Topic(row.topic_id);
  // A source note that names a writer the file does not have tells nothing.
  head->source_writer = 0;
  if (row.has_source) head->source_writer = mapping.Writer(row.source_writer);
  head->digest_count = 0;
  head->has_source_key = false;
  if (!mapping.reception_keys || head->topic_id == 0) return;
  // Between two noted rows the reception key agrees only for copies of one recording (a
  // nanosecond reception time of one recorder), which are the same sample all the same.
  const Digest content = HashBytes(bytes, head->size);
  head->digests[head->digest_count++] = KeyDigest(content, kByReception, head->topic_id, row.timestamp);
  if (head->source_writer != 0 && mapping.source_keys) {
    head->digests[head->digest_count++] = KeyDigest(content, kBySource, head->source_writer, row.source_timestamp);
    head->has_source_key = true;
  }
}

// Batches that go round between two threads: one side takes an empty batch, fills it and puts
// it back full; the other takes the full ones in order and gives them back empty. Going round,
// a batch keeps the capacity of what it holds. Either side can close the ring, which wakes the
// other; from then on every take gives null.
template <typename Batch, size_t kBatches = 3>
class BatchRing {
 public:
  BatchRing() {
    for (Batch &b : batches_) empty_.push_back(&b);
  }
  BatchRing(const BatchRing &) = delete;
  BatchRing &operator=(const BatchRing &) = delete;

  // Every batch, for setting them up before either side starts.
  Batch *begin() { return batches_; }
  Batch *end() { return batches_ + kBatches; }

  Batch *TakeEmpty() { return Take(&empty_); }
  Batch *TakeFull() { return Take(&full_); }
  void PutEmpty(Batch *b) { Put(&empty_, b); }
  void PutFull(Batch *b) { Put(&full_, b); }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // Waits until every batch is back empty; false when the ring was closed first.
  bool WaitAllEmpty() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || empty_.size() == kBatches; });
    return !closed_;
  }

 private:
  Batch *Take(std::deque<Batch *> *from) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, from] { return closed_ || !from->empty(); });
    if (closed_) return nullptr;
    Batch *b = from->front();
    from->pop_front();
    return b;
  }
  void Put(std::deque<Batch *> *to, Batch *b) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to->push_back(b);
    }
    changed_.notify_all();
  }

  Batch batches_[kBatches];
  // Guards what follows; changed_ signals any change of it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch *> empty_, full_;
  bool closed_ = false;
};

// Reads an input and works out its rows' identities on a thread of its own, while the merge
// thread orders rows and writes the output: reading through the engine is the larger part of
// a merge's work, and inputs read side by side share the cores.
// Rows travel in batches, a few of which go round between the two threads. A batch's bytes
// lie one after another in an arena, which the other thread reads straight through rather
// than row by row from wherever they were read into.
// In one pass, rows go from the engine straight into a batch, their identities worked out
// while their bytes are fresh in the cache, and each batch is kept in (timestamp, _id) order:
// a row a little late moves back to its place in its batch, or into the batch before, which
// the feed holds back until the next one is read. A row earlier than one already handed over
// ends the input with kOutOfOrder.
class InputFeed {
 public:
  InputFeed(InputReader &reader, const InputMapping &mapping) : reader_(reader), mapping_(mapping) {}
  ~InputFeed() {
    ring_.Close();
    if (thread_.joinable()) thread_.join();
  }
  InputFeed(const InputFeed &) = delete;
  InputFeed &operator=(const InputFeed &) = delete;

  // From now on the input's connection belongs to the feed's thread until the feed goes.
  bool Start(std::string *error) {
    for (Batch &b : ring_) b.heads.resize(kBatchRows);
    try {
      thread_ = std::thread([this] { Produce(); });
    } catch (const std::system_error &e) {
      *error = reader_.path() + ": cannot start a thread to read it: " + e.what();
      return false;
    }
    return true;
  }

  // The next row in time order, valid until the next call; kEnd, kFailed (*error set) or
  // kOutOfOrder when there is none.
  InputReader::Read Next(Head **head, std::string *error) {
    while (true) {
      if (current_ != nullptr) {
        if (next_ < current_->count) {
          *head = &current_->heads[next_++];
          return InputReader::Read::kRow;
        }
        if (current_->end != InputReader::Read::kRow) {
          if (current_->end == InputReader::Read::kFailed) *error = current_->error;
          return current_->end;
        }
        ring_.PutEmpty(current_);
      }
      // The ring closes only when the feed goes, so a full batch always comes.
      current_ = ring_.TakeFull();
      next_ = 0;
    }
  }

  // Rows of the input read so far (by the feed's thread), out of expected_rows().
  uint64_t rows_passed() const { return rows_passed_.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kBatchRows = 2048;
  static constexpr size_t kBatchBytes = 4 << 20;

  struct Batch {
    std::vector<Head> heads;
    size_t count = 0;
    std::string arena;  // the bytes of heads[0, count), and of a few rows of the batch before
    InputReader::Read end = InputReader::Read::kRow;  // kRow: more batches follow
    std::string error;
  };

  static bool Before(const Head &a, const Head &b) {
    return a.row.timestamp < b.row.timestamp || (a.row.timestamp == b.row.timestamp && a.row.id < b.row.id);
  }

  void Produce() {
    // Rows read in two passes come in order already, and pass through the same steps untouched.
    Batch *held = nullptr;            // read, in order, waiting for the next batch
    int64_t last_handed = INT64_MIN;  // the timestamp of the last row handed over
    while (Batch *b = ring_.TakeEmpty()) {
      b->count = 0;
      b->end = InputReader::Read::kRow;
      ClearArena(&b->arena, kBatchBytes);
      while (b->count < kBatchRows && b->arena.size() < kBatchBytes && ReadRow(b)) {
        if (b->heads[b->count - 1].row.timestamp < last_handed) {
          // Read after every row handed over, yet earlier than one of them: too late to place.
          --b->count;
          b->end = InputReader::Read::kOutOfOrder;
          break;
        }
        for (size_t at = b->count - 1; at > 0 && Before(b->heads[at], b->heads[at - 1]); --at) {
          std::swap(b->heads[at], b->heads[at - 1]);
        }
      }
      rows_passed_.store(reader_.rows_passed(), std::memory_order_relaxed);
      if (held != nullptr) {
        if (b->count > 0 && Before(b->heads[0], held->heads[held->count - 1])) Rebalance(held, b);
        last_handed = held->heads[held->count - 1].row.timestamp;
        ring_.PutFull(held);
        held = nullptr;
      }
      if (b->end != InputReader::Read::kRow) {
        ring_.PutFull(b);
        return;
      }
      held = b;
    }
  }

  // Reads the next row into b; false when there is none (b->end says why).
  bool ReadRow(Batch *b) {
    Head &head = b->heads[b->count];
    head.arena = &b->arena;
    head.offset = b->arena.size();
    if (reader_.two_passes()) {
      b->end = reader_.Next(&head.row, &b->error);
      if (b->end != InputReader::Read::kRow) return false;
      b->arena.append(head.row.bytes);
    } else {
      sqlite::Statement::Blob blob;
      b->end = reader_.NextStored(&head.row, &blob, &b->error);
      if (b->end != InputReader::Read::kRow) return false;
      if (blob.size > 0) b->arena.append(reinterpret_cast<const char *>(blob.data), blob.size);
    }
    head.size = b->arena.size() - head.offset;
    Resolve(mapping_, &head, reinterpret_cast<const uint8_t *>(b->arena.data()) + head.offset);
    ++b->count;
    return true;
  }

  // Puts the rows of two batches in order again when the first rows of `next` belong before
  // the last of `held`: held keeps as many rows as it had, the earliest. A row that moves to
  // next gets its bytes copied into next's arena, since the merge thread gives held back
  // first; one that moves to held keeps them in next's, which goes back after held.
  void Rebalance(Batch *held, Batch *next) {
    merged_.clear();
    std::merge(std::make_move_iterator(held->heads.begin()), std::make_move_iterator(held->heads.begin() + held->count),
               std::make_move_iterator(next->heads.begin()), std::make_move_iterator(next->heads.begin() + next->count),
               std::back_inserter(merged_), Before);
    std::move(merged_.begin(), merged_.begin() + held->count, held->heads.begin());
    std::move(merged_.begin() + held->count, merged_.end(), next->heads.begin());
    for (size_t k = 0; k < next->count; ++k) {
      Head &head = next->heads[k];
      if (head.arena == &next->arena) continue;
      const size_t offset = next->arena.size();
      next->arena.append(*head.arena, head.offset, head.size);
      head.arena = &next->arena;
      head.offset = offset;
    }
  }

  InputReader &reader_;
  const InputMapping &mapping_;
  // Four batches: the feed's thread holds two (one held back, one being filled).
  BatchRing<Batch, 4> ring_;
  std::vector<Head> merged_;  // Rebalance's
  Batch *current_ = nullptr;  // the merge thread's, read from next_ on
  size_t next_ = 0;
  std::atomic<uint64_t> rows_passed_{0};
  std::thread thread_;  // last: started when everything it uses exists, joined first
};

// ---------------------------------------------------------------------------------------------
// The output and the merge.

// A nullable text column's value, so that NULL and '' stay apart.
using NullableText = std::optional<std::string>;
NullableText TextOrNull(const sqlite::Statement &s, int column) {
  if (s.IsNull(column)) return std::nullopt;
  return s.ColumnText(column);
}
void BindNullable(sqlite::Statement &s, int index, const NullableText &value) {
  value ? s.BindText(index, *value) : s.BindNull(index);
}

// What a merge assumes of its inputs. An input found to break an assumption changes the plan,
// and the merge starts over with it; each change only ever turns an assumption off, so a merge
// starts over at most once per input and once more.
struct MergePlan {
  std::vector<bool> two_passes;     // per input: its order is read first
  bool forget_source_keys = true;   // each input gives each writer's source times in order
};

// Merged samples waiting to be written, in output order.
struct PendingSample {
  int64_t topic_id = 0, writer_column = 0, timestamp = 0;
  int64_t source_writer = 0, source_timestamp = 0;  // source_writer 0: no note
  size_t offset = 0, size = 0;                      // the bytes, in the batch's arena
};
struct SampleBatch {
  std::vector<PendingSample> rows;  // the first `count` are to be written
  size_t count = 0;
  std::string arena;  // their bytes, one after another
};

// A batch of merged samples as the output's connection reads it, the table kTable: each row's
// sample, its note (NULL when it has none), and the id its sample got in data once written.
class BatchRows : public sqlite::RowSource {
 public:
  static constexpr const char *kTable = "rnr_merge_batch";
  static constexpr const char *kColumns =
      "topic_id, writer_id, timestamp, serialized_data, source_writer, source_timestamp, data_id";

  // The batch to read, until the next Set; `first_id` is the data id of its first row.
  void Set(const SampleBatch *batch, int64_t first_id) {
    batch_ = batch;
    first_id_ = first_id;
  }
  size_t RowCount() const override { return batch_ == nullptr ? 0 : batch_->count; }
  void Column(size_t row, int column, sqlite3_context *context) const override {
    const PendingSample &p = batch_->rows[row];
    switch (column) {
      case 0: return sqlite3_result_int64(context, p.topic_id);
      case 1: return sqlite3_result_int64(context, p.writer_column);
      case 2: return sqlite3_result_int64(context, p.timestamp);
      // The arena stays as it is until the batch is written.
      case 3: return sqlite3_result_blob64(context, batch_->arena.data() + p.offset, p.size, SQLITE_STATIC);
      case 4: return p.source_writer == 0 ? sqlite3_result_null(context) : sqlite3_result_int64(context, p.source_writer);
      case 5:
        return p.source_writer == 0 ? sqlite3_result_null(context) : sqlite3_result_int64(context, p.source_timestamp);
      case 6: return sqlite3_result_int64(context, first_id_ + static_cast<int64_t>(row));
      default: return sqlite3_result_null(context);
    }
  }

 private:
  const SampleBatch *batch_ = nullptr;
  int64_t first_id_ = 0;
};

// Writes batches of merged samples on a thread of its own, while the merge thread orders and
// de-duplicates the next ones: the engine's inserts are the larger half of the merge thread's
// work. A few batches go round between the two threads, so that their arenas keep their
// capacity. While it runs, the output's connection is its thread's alone.
class BatchWriter {
 public:
  using Write = std::function<bool(const SampleBatch &, std::string *)>;

  BatchWriter(size_t rows, size_t bytes, Write write) : bytes_(bytes), write_(std::move(write)) {
    for (SampleBatch &b : ring_) b.rows.resize(rows);
    filling_ = ring_.TakeEmpty();
  }
  ~BatchWriter() {
    ring_.Close();
    if (thread_.joinable()) thread_.join();
  }
  BatchWriter(const BatchWriter &) = delete;
  BatchWriter &operator=(const BatchWriter &) = delete;

  bool Start(const std::string &output, std::string *error) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error &e) {
      *error = "cannot start a thread to write " + output + ": " + e.what();
      return false;
    }
    return true;
  }

  // The batch the merge thread fills.
  SampleBatch &filling() { return *filling_; }

  // Hands the filled batch over and takes an empty one; false, with *error, once a write failed.
  bool Hand(std::string *error) {
    ring_.PutFull(filling_);
    filling_ = ring_.TakeEmpty();
    return filling_ != nullptr || Failed(error);
  }

  // Writes what is being filled too, and waits until every batch is written.
  bool Finish(std::string *error) {
    if (filling_ != nullptr) {
      filling_->count > 0 ? ring_.PutFull(filling_) : ring_.PutEmpty(filling_);
      filling_ = nullptr;
    }
    return ring_.WaitAllEmpty() || Failed(error);
  }

 private:
  // Closes the ring when a write fails: the merge thread finds it at its next hand-over.
  void Run() {
    while (SampleBatch *b = ring_.TakeFull()) {
      const bool ok = write_(*b, &error_);
      b->count = 0;
      ClearArena(&b->arena, bytes_);
      if (!ok) return ring_.Close();
      ring_.PutEmpty(b);
    }
  }
  // The failed write's error; the ring's closing orders it before this read.
  bool Failed(std::string *error) const {
    *error = error_;
    return false;
  }

  size_t bytes_;  // about the size of a batch's bytes
  Write write_;
  BatchRing<SampleBatch> ring_;
  SampleBatch *filling_ = nullptr;  // the merge thread's
  std::string error_;               // the writing thread's, until it closes the ring
  std::thread thread_;  // last: started when everything it uses exists, joined first
};

enum class Outcome { kDone, kFailed, kStartOver };

class Merger {
 public:
  Merger(const std::vector<std::string> &inputs, const std::string &output, const MergeProgress &progress,
         MergePlan *plan)
      : input_paths_(inputs), output_path_(output), progress_(progress), plan_(*plan), identities_(inputs.size()) {}
  ~Merger() {
    if (writeback_fd_ >= 0) close(writeback_fd_);
  }
  Merger(const Merger &) = delete;
  Merger &operator=(const Merger &) = delete;

  Outcome Run(MergeCounts *counts, std::string *error) {
    for (size_t i = 0; i < input_paths_.size(); ++i) {
      inputs_.push_back(std::make_unique<InputReader>());
      if (!inputs_.back()->Open(input_paths_[i], plan_.two_passes[i], error)) return Outcome::kFailed;
    }
    if (!OpenOutput(error)) return Outcome::kFailed;
    sqlite::Transaction transaction(out_);
    sqlite::Status s = transaction.Begin();
    if (!s.ok()) {
      OutputFailed(s, error);
      return Outcome::kFailed;
    }
    if (!CreateTables(error) || !PrepareStatements(error)) return Outcome::kFailed;
    mappings_.resize(inputs_.size());
    for (size_t i = 0; i < inputs_.size(); ++i) {
      if (!MergeTopics(i, error) || !MergeWriters(i, error) || !AddLostCounts(i, error)) return Outcome::kFailed;
      mappings_[i].Freeze();
    }
    size_t inputs_with_notes = 0;
    uint64_t expected_rows = 0;
    for (auto &input : inputs_) {
      if (!input->Prepare(error)) return Outcome::kFailed;
      inputs_with_notes += input->has_notes() ? 1 : 0;
      expected_rows += input->expected_rows();
    }
    // Only the keys that can meet a row of another input are kept: none for one input; source
    // keys when two inputs have notes. Every row has its reception key, so that a noted row
    // meets the same sample in a file without notes; those keys go as soon as the merge has
    // passed their time, which keeps them cheap.
    use_source_keys_ = inputs_.size() > 1 && inputs_with_notes > 1;
    for (InputMapping &m : mappings_) {
      m.reception_keys = inputs_.size() > 1;
      m.source_keys = use_source_keys_;
    }
    if (use_source_keys_) {
      source_low_.assign(inputs_.size(), std::vector<int64_t>(writer_count_ + 1, INT64_MAX));
      for (size_t i = 0; i < inputs_.size(); ++i) {
        for (const auto &[input_id, output_id] : mappings_[i].writer_of) source_low_[i][output_id] = INT64_MIN;
      }
      source_queue_.resize(writer_count_ + 1);
      if (!plan_.forget_source_keys) identities_.Reserve(expected_rows);
    }
    for (size_t i = 0; i < inputs_.size(); ++i) {
      feeds_.push_back(std::make_unique<InputFeed>(*inputs_[i], mappings_[i]));
      if (!feeds_.back()->Start(error)) return Outcome::kFailed;
    }
    // After the transaction: stopped, and the connection handed back, before it ends.
    BatchWriter writer(kHandedRows, kBatchBytes, [this](const SampleBatch &b, std::string *e) { return WriteBatch(b, e); });
    if (!writer.Start(output_path_, error)) return Outcome::kFailed;
    writer_ = &writer;
    const Outcome merged = MergeSamples(error);
    feeds_.clear();
    if (merged != Outcome::kDone) return merged;
    if (!writer.Finish(error) || !WriteLostCounts(error)) return Outcome::kFailed;
    s = transaction.Commit();
    if (!s.ok()) {
      OutputFailed(s, error);
      return Outcome::kFailed;
    }
    counts_.topics = topics_.size();
    counts_.writers = writer_count_;
    *counts = counts_;
    return Outcome::kDone;
  }

 private:
  bool OpenOutput(std::string *error) {
    sqlite::Status s = out_.Open(output_path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    // The largest page the engine has (a recording's are 16 KiB; every reader reads any): the
    // file is written in one go at its ends, and larger pages mean fewer of them to fill, split
    // and write (merging two halves of a recording took about a tenth less time than with
    // 16 KiB). No journal: the file is new, and a failed merge removes it rather than rolling
    // back. The engine's small default page cache, not a large one: the tables only grow at
    // their ends, and every page a large cache first touches costs a page fault.
    if (s.ok()) {
      s = out_.Exec("PRAGMA page_size=65536; PRAGMA journal_mode=OFF; PRAGMA locking_mode=EXCLUSIVE",
                    "setting up the output");
    }
    if (!s.ok()) return OutputFailed(s, error);
    // A descriptor of its own on the output, for StartWriteback; without one the merge only
    // goes without that.
    writeback_fd_ = open(output_path_.c_str(), O_RDONLY | O_CLOEXEC);
    s = sqlite::AddRowSource(out_, BatchRows::kTable, BatchRows::kColumns, &batch_rows_);
    if (!s.ok()) return OutputFailed(s, error);
    return true;
  }

  bool CreateTables(std::string *error) {
    for (const auto &table : schema::kTables) {
      sqlite::Status s = out_.Exec(table.create_sql, "creating the record tables");
      if (!s.ok()) return OutputFailed(s, error);
    }
    sqlite::Status s = out_.Exec(schema::kCreateSampleSourcesTable, "creating the table of sample sources");
    if (!s.ok()) return OutputFailed(s, error);
    for (auto &input : inputs_) {
      if (input->has_lost()) {
        s = out_.Exec(schema::kCreateLostSamplesTable, "creating the table of lost samples");
        if (!s.ok()) return OutputFailed(s, error);
        with_lost_ = true;
        break;
      }
    }
    return true;
  }

  // The statements used throughout, among them the inserts of a whole batch of samples and of
  // their notes, one statement each.
  bool PrepareStatements(std::string *error) {
    const std::string batch = std::string(" FROM ") + BatchRows::kTable;
    const struct { sqlite::Statement *statement; std::string sql; const char *purpose; } statements[] = {
        {&insert_topic_, "INSERT INTO topics (topic_name, type_name, metastring, is_with_key) VALUES (?1, ?2, ?3, ?4)",
         "the topic insert"},
        {&fill_metastring_, "UPDATE topics SET metastring = ?2 WHERE _id = ?1", "the type description update"},
        {&fill_key_, "UPDATE topics SET is_with_key = ?2 WHERE _id = ?1", "the key flag update"},
        {&insert_writer_, "INSERT INTO writers (guid, topic_id, qos) VALUES (?1, ?2, ?3)", "the writer insert"},
        {&fill_qos_, "UPDATE writers SET qos = ?2 WHERE _id = ?1", "the writer QoS update"},
        {&insert_data_,
         "INSERT INTO data (topic_id, writer_id, timestamp, serialized_data) "
         "SELECT topic_id, writer_id, timestamp, serialized_data" + batch,
         "the sample insert"},
        {&insert_sources_,
         "INSERT INTO rnr_sample_sources (data_id, writer_id, source_timestamp) "
         "SELECT data_id, source_writer, source_timestamp" + batch + " WHERE source_writer IS NOT NULL",
         "the sample source insert"},
        {&insert_next_sources_,
         "INSERT INTO rnr_sample_sources (writer_id, source_timestamp) SELECT source_writer, source_timestamp" + batch,
         "the sample source insert"},
    };
    for (const auto &st : statements) {
      sqlite::Status s = st.statement->Prepare(out_, st.sql, st.purpose);
      if (!s.ok()) return OutputFailed(s, error);
    }
    return true;
  }

  bool MergeTopics(size_t i, std::string *error) {
    InputReader &in = *inputs_[i];
    sqlite::Statement select;
    sqlite::Status s = select.Prepare(in.connection(),
                                      "SELECT _id, topic_name, type_name, metastring, is_with_key FROM topics ORDER BY _id",
                                      "the topic query");
    if (!s.ok()) return InputFailed(in, "cannot read the topics: " + s.message, error);
    sqlite::StepResult step;
    while ((step = select.Step()) == sqlite::StepResult::kRow) {
      const auto names = std::make_pair(TextOrNull(select, 1), TextOrNull(select, 2));
      const NullableText metastring = TextOrNull(select, 3);
      const bool has_key = !select.IsNull(4);
      const int64_t with_key = select.ColumnInt64(4);
      auto found = topics_.find(names);
      if (found == topics_.end()) {
        sqlite::ScopedReset reset(insert_topic_);
        BindNullable(insert_topic_, 1, names.first);
        BindNullable(insert_topic_, 2, names.second);
        BindNullable(insert_topic_, 3, metastring);
        has_key ? insert_topic_.BindInt64(4, with_key) : insert_topic_.BindNull(4);
        if (insert_topic_.Step() != sqlite::StepResult::kDone) return OutputFailed(insert_topic_.status(), error);
        found = topics_.emplace(names, OutputTopic{out_.LastInsertRowId(), metastring.has_value(), has_key})
                    .first;
      } else {
        // The first input that knows a topic's type description or key flag gives it.
        OutputTopic &t = found->second;
        if (!t.has_metastring && metastring) {
          sqlite::ScopedReset reset(fill_metastring_);
          fill_metastring_.BindInt64(1, t.id).BindText(2, *metastring);
          if (fill_metastring_.Step() != sqlite::StepResult::kDone) return OutputFailed(fill_metastring_.status(), error);
          t.has_metastring = true;
        }
        if (!t.has_key && has_key) {
          sqlite::ScopedReset reset(fill_key_);
          fill_key_.BindInt64(1, t.id).BindInt64(2, with_key);
          if (fill_key_.Step() != sqlite::StepResult::kDone) return OutputFailed(fill_key_.status(), error);
          t.has_key = true;
        }
      }
      mappings_[i].topic_of[select.ColumnInt64(0)] = found->second.id;
    }
    if (step != sqlite::StepResult::kDone) return InputFailed(in, "cannot read the topics: " + select.status().message, error);
    return true;
  }

  bool MergeWriters(size_t i, std::string *error) {
    InputReader &in = *inputs_[i];
    sqlite::Statement select;
    sqlite::Status s =
        select.Prepare(in.connection(), "SELECT _id, guid, topic_id, qos FROM writers ORDER BY _id", "the writer query");
    if (!s.ok()) return InputFailed(in, "cannot read the writers: " + s.message, error);
    sqlite::StepResult step;
    while ((step = select.Step()) == sqlite::StepResult::kRow) {
      const NullableText guid = TextOrNull(select, 1);
      const NullableText qos = TextOrNull(select, 3);
      auto found = guid ? writers_.find(*guid) : writers_.end();
      int64_t id = 0;
      if (found == writers_.end()) {
        sqlite::ScopedReset reset(insert_writer_);
        BindNullable(insert_writer_, 1, guid);
        auto topic = mappings_[i].topic_of.find(select.ColumnInt64(2));
        if (select.IsNull(2) || topic == mappings_[i].topic_of.end()) {
          insert_writer_.BindNull(2);
        } else {
          insert_writer_.BindInt64(2, topic->second);
        }
        BindNullable(insert_writer_, 3, qos);
        if (insert_writer_.Step() != sqlite::StepResult::kDone) return OutputFailed(insert_writer_.status(), error);
        id = out_.LastInsertRowId();
        ++writer_count_;
        if (guid) writers_.emplace(*guid, OutputWriter{id, qos.has_value()});
      } else {
        id = found->second.id;
        if (!found->second.has_qos && qos) {
          sqlite::ScopedReset reset(fill_qos_);
          fill_qos_.BindInt64(1, id).BindText(2, *qos);
          if (fill_qos_.Step() != sqlite::StepResult::kDone) return OutputFailed(fill_qos_.status(), error);
          found->second.has_qos = true;
        }
      }
      mappings_[i].writer_of[select.ColumnInt64(0)] = id;
    }
    if (step != sqlite::StepResult::kDone) return InputFailed(in, "cannot read the writers: " + select.status().message, error);
    return true;
  }

  bool AddLostCounts(size_t i, std::string *error) {
    InputReader &in = *inputs_[i];
    if (!in.has_lost()) return true;
    sqlite::Statement select;
    sqlite::Status s = select.Prepare(in.connection(), "SELECT topic_id, lost FROM rnr_lost_samples", "the loss query");
    if (!s.ok()) return InputFailed(in, "cannot read the lost samples: " + s.message, error);
    sqlite::StepResult step;
    while ((step = select.Step()) == sqlite::StepResult::kRow) {
      auto topic = mappings_[i].topic_of.find(select.ColumnInt64(0));
      if (topic == mappings_[i].topic_of.end()) continue;
      int64_t &lost = lost_[topic->second];
      lost = SaturatingAdd(lost, select.ColumnInt64(1));
    }
    if (step != sqlite::StepResult::kDone) {
      return InputFailed(in, "cannot read the lost samples: " + select.status().message, error);
    }
    return true;
  }

  bool WriteLostCounts(std::string *error) {
    if (!with_lost_) return true;
    sqlite::Statement insert;
    sqlite::Status s =
        insert.Prepare(out_, "INSERT INTO rnr_lost_samples (topic_id, lost) VALUES (?1, ?2)", "the loss insert");
    if (!s.ok()) return OutputFailed(s, error);
    for (const auto &[topic, lost] : lost_) {
      sqlite::ScopedReset reset(insert);
      insert.BindInt64(1, topic).BindInt64(2, lost);
      if (insert.Step() != sqlite::StepResult::kDone) return OutputFailed(insert.status(), error);
    }
    return true;
  }

  Outcome MergeSamples(std::string *error) {
    // The input whose next row is earliest comes first; ties go to the earlier input.
    using Order = std::pair<int64_t, size_t>;
    std::priority_queue<Order, std::vector<Order>, std::greater<Order>> order;
    std::vector<Head *> heads(inputs_.size());
    auto advance = [&](size_t i) {
      switch (feeds_[i]->Next(&heads[i], error)) {
        case InputReader::Read::kRow:
          order.emplace(heads[i]->row.timestamp, i);
          return Outcome::kDone;
        case InputReader::Read::kEnd:
          InputEnded(i);
          return Outcome::kDone;
        case InputReader::Read::kOutOfOrder:
          plan_.two_passes[i] = true;
          return Outcome::kStartOver;
        case InputReader::Read::kFailed:
          break;
      }
      return Outcome::kFailed;
    };
    for (size_t i = 0; i < inputs_.size(); ++i) {
      const Outcome o = advance(i);
      if (o != Outcome::kDone) return o;
    }
    while (!order.empty()) {
      const size_t i = order.top().second;
      order.pop();
      Outcome o = TakeRow(i, *heads[i], error);
      if (o != Outcome::kDone) return o;
      if ((++counts_.samples_read & 0xfff) == 0 && !ReportProgress()) {
        *error = "interrupted";
        return Outcome::kFailed;
      }
      o = advance(i);
      if (o != Outcome::kDone) return o;
    }
    ReportProgress();
    return Outcome::kDone;
  }

  bool ReportProgress() {
    if (!progress_) return true;
    uint64_t passed = 0, expected = 0;
    for (size_t i = 0; i < inputs_.size(); ++i) {
      passed += feeds_[i]->rows_passed();
      expected += inputs_[i]->expected_rows();
    }
    return progress_(counts_.samples_read, expected == 0 ? 1.0 : static_cast<double>(passed) / expected);
  }

  Outcome TakeRow(size_t i, Head &head, std::string *error) {
    Row &row = head.row;
    if (head.topic_id == 0) {
      InputFailed(*inputs_[i],
                  "sample " + std::to_string(row.id) + " belongs to topic id " + std::to_string(row.topic_id) +
                      ", which the file does not have",
                  error);
      return Outcome::kFailed;
    }
    if (head.digest_count > 0) {
      // The merge has reached this time: no row of any input has an earlier one any more.
      while (!reception_keys_.empty() && reception_keys_.front().first < row.timestamp) {
        identities_.Forget(reception_keys_.front().second);
        reception_keys_.pop_front();
      }
      if (head.has_source_key && plan_.forget_source_keys) {
        int64_t &low = source_low_[i][head.source_writer];
        if (row.source_timestamp < low) {
          // This input gives the writer's source times out of order: a source key that it
          // could still meet may have been forgotten already.
          plan_.forget_source_keys = false;
          return Outcome::kStartOver;
        }
        low = row.source_timestamp;
      }
      bool created[2] = {false, false};
      const bool duplicate = identities_.TakeRow(i, head.digests, head.digest_count, created);
      if (created[0]) reception_keys_.emplace_back(row.timestamp, head.digests[0]);
      if (head.has_source_key && plan_.forget_source_keys) {
        if (created[1]) source_queue_[head.source_writer].emplace_back(row.source_timestamp, head.digests[1]);
        ForgetPassedSourceKeys(head.source_writer);
        if (!looked_up_lows_ && identities_.size() > kIdentitiesBeforeLookingUp && !LookUpSourceLows(error)) {
          return Outcome::kFailed;
        }
      }
      if (duplicate) {
        ++counts_.duplicates;
        return Outcome::kDone;
      }
    }
    const int64_t writer_column = row.writer_column != 0 ? mappings_[i].Writer(row.writer_column) : 0;
    SampleBatch &batch = writer_->filling();
    PendingSample &p = batch.rows[batch.count++];
    p.topic_id = head.topic_id;
    p.writer_column = writer_column;
    p.timestamp = row.timestamp;
    p.offset = batch.arena.size();
    p.size = head.size;
    batch.arena.append(head.bytes());
    p.source_writer = head.source_writer;
    p.source_timestamp = row.source_timestamp;
    ++counts_.samples_written;
    if (batch.count < kHandedRows && batch.arena.size() < kBatchBytes) return Outcome::kDone;
    if (!writer_->Hand(error)) return Outcome::kFailed;
    if (++batches_handed_ % kBatchesBetweenWritebacks == 0) StartWriteback();
    return Outcome::kDone;
  }

  // Source keys of `writer` below the lowest source time that any input can still give it
  // meet no more rows. The keys wait in the order they came, each input's in order of source
  // time: one that cannot go yet holds back the ones behind it a little, never wrongly.
  void ForgetPassedSourceKeys(int64_t writer) {
    int64_t low = INT64_MAX;
    for (const auto &input_low : source_low_) low = std::min(low, input_low[writer]);
    auto &keys = source_queue_[writer];
    while (!keys.empty() && keys.front().first < low) {
      identities_.Forget(keys.front().second);
      keys.pop_front();
    }
  }

  // An input that has yet to give a writer's first row could give it any source time, which
  // holds back forgetting that writer's keys: the parts of one long recording, merged, would
  // keep every key of the first part. Once that many keys are kept, each such input's lowest
  // source time per writer is looked up (one read of its notes), once.
  static constexpr size_t kIdentitiesBeforeLookingUp = size_t{1} << 16;
  bool LookUpSourceLows(std::string *error) {
    looked_up_lows_ = true;
    for (size_t i = 0; i < inputs_.size(); ++i) {
      std::vector<int64_t> &lows = source_low_[i];
      if (std::find(lows.begin(), lows.end(), INT64_MIN) == lows.end()) continue;
      // A connection of its own: the input's belongs to its thread. Its snapshot is as new as
      // the other's or newer, and a file only ever gains notes, so the lowest source times it
      // sees are no higher than the input can still give.
      sqlite::Connection db;
      sqlite::Status s = OpenRecordFileForReading(db, inputs_[i]->path(), SQLITE_OPEN_NOMUTEX);
      sqlite::Statement select;
      if (s.ok()) {
        s = select.Prepare(db, "SELECT writer_id, source_timestamp FROM rnr_sample_sources", "the sample source query");
      }
      if (!s.ok()) return InputFailed(*inputs_[i], "cannot read the sample sources: " + s.message, error);
      std::vector<int64_t> lowest(lows.size(), INT64_MAX);
      const auto &writer_of = mappings_[i].writer_of;
      sqlite::StepResult step;
      while ((step = select.Step()) == sqlite::StepResult::kRow) {
        auto w = writer_of.find(select.ColumnInt64(0));
        if (w != writer_of.end()) lowest[w->second] = std::min(lowest[w->second], select.ColumnInt64(1));
      }
      if (step != sqlite::StepResult::kDone) {
        return InputFailed(*inputs_[i], "cannot read the sample sources: " + select.status().message, error);
      }
      for (size_t w = 0; w < lows.size(); ++w) {
        if (lows[w] == INT64_MIN) lows[w] = lowest[w];
      }
    }
    for (size_t w = 1; w < source_queue_.size(); ++w) ForgetPassedSourceKeys(static_cast<int64_t>(w));
    return true;
  }

  void InputEnded(size_t i) {
    if (!use_source_keys_ || !plan_.forget_source_keys) return;
    std::fill(source_low_[i].begin(), source_low_[i].end(), INT64_MAX);
    for (size_t w = 1; w < source_queue_.size(); ++w) ForgetPassedSourceKeys(static_cast<int64_t>(w));
  }

  // Writes a batch of samples and their source notes, one statement each, on the batch
  // writer's thread.
  bool WriteBatch(const SampleBatch &batch, std::string *error) {
    const size_t count = batch.count;
    if (count == 0) return true;
    batch_rows_.Set(&batch, 0);
    {
      sqlite::ScopedReset reset(insert_data_);
      if (insert_data_.Step() != sqlite::StepResult::kDone) return OutputFailed(insert_data_.status(), error);
    }
    // The rows got consecutive ids (the table only grows, and nothing else writes the file).
    batch_rows_.Set(&batch, out_.LastInsertRowId() - static_cast<int64_t>(count) + 1);
    size_t noted = 0;
    for (size_t k = 0; k < count; ++k) noted += batch.rows[k].source_writer != 0 ? 1 : 0;
    // While every row written has its note, the notes' row ids are those of the rows: the
    // engine gives a new note the next id by itself, which spares it looking each one up.
    const bool next_ids = noted == count && every_row_noted_;
    every_row_noted_ = every_row_noted_ && noted == count;
    if (noted > 0) {
      sqlite::Statement &sources = next_ids ? insert_next_sources_ : insert_sources_;
      sqlite::ScopedReset reset(sources);
      if (sources.Step() != sqlite::StepResult::kDone) return OutputFailed(sources.status(), error);
    }
    batch_rows_.Set(nullptr, 0);
    return true;
  }

  // Has the kernel start writing what the engine has written of the output so far, without
  // waiting for it: the disk works while the merge goes on, and the sync of the commit at the
  // end finds less left to write. A hint only: the commit's sync makes the file durable.
  void StartWriteback() {
    if (writeback_fd_ >= 0) sync_file_range(writeback_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  bool OutputFailed(const sqlite::Status &s, std::string *error) {
    *error = "cannot write " + output_path_ + ": " + s.Text();
    return false;
  }
  static bool InputFailed(const InputReader &in, const std::string &what, std::string *error) {
    *error = in.path() + ": " + what;
    return false;
  }

  struct OutputTopic {
    int64_t id;
    bool has_metastring, has_key;
  };
  struct OutputWriter {
    int64_t id;
    bool has_qos;
  };

  const std::vector<std::string> &input_paths_;
  const std::string &output_path_;
  const MergeProgress &progress_;
  MergePlan &plan_;
  std::vector<std::unique_ptr<InputReader>> inputs_;
  std::vector<InputMapping> mappings_;  // per input
  BatchRows batch_rows_;  // before the connection that reads it: it goes last
  sqlite::Connection out_;
  std::vector<std::unique_ptr<InputFeed>> feeds_;  // after the inputs and their mappings: gone first
  // Statements before the connection they run on: declared after it, destroyed first.
  sqlite::Statement insert_topic_, fill_metastring_, fill_key_, insert_writer_, fill_qos_;
  sqlite::Statement insert_data_, insert_sources_, insert_next_sources_;
  // Samples go to the batch writer, and are written, this many rows at a time, or fewer when
  // they are large.
  static constexpr size_t kHandedRows = 4096;
  static constexpr size_t kBatchBytes = 4 << 20;
  BatchWriter *writer_ = nullptr;  // Run's, while the samples are merged
  static constexpr uint64_t kBatchesBetweenWritebacks = 8;
  uint64_t batches_handed_ = 0;
  int writeback_fd_ = -1;  // the output, read-only; -1: none
  bool every_row_noted_ = true;    // every row written so far has its note (the batch writer's)
  std::map<std::pair<NullableText, NullableText>, OutputTopic> topics_;  // by (topic_name, type_name)
  std::map<std::string, OutputWriter> writers_;                          // by GUID
  uint64_t writer_count_ = 0;
  std::map<int64_t, int64_t> lost_;  // output topic id -> samples lost, all inputs together
  bool with_lost_ = false;
  bool use_source_keys_ = false;
  SampleIdentities identities_;
  // Reception keys in the order they came, which is the order of their times.
  std::deque<std::pair<int64_t, Digest>> reception_keys_;
  // Per output writer id: its source keys in the order they came, with their source times.
  std::vector<std::deque<std::pair<int64_t, Digest>>> source_queue_;
  // [input][output writer id]: the lowest source time the input can still give the writer:
  // INT64_MIN before its first row of the writer, the last one's after, INT64_MAX once the
  // input has ended or when it lacks the writer.
  std::vector<std::vector<int64_t>> source_low_;
  bool looked_up_lows_ = false;  // LookUpSourceLows has run
  MergeCounts counts_;
};

}  // namespace

bool MergeRecordFiles(const std::vector<std::string> &inputs, const std::string &output,
                      const MergeProgress &progress, MergeCounts *counts, std::string *error) {
  MergePlan plan;
  plan.two_passes.assign(inputs.size(), false);
  std::string failure;
  MergeCounts result;
  while (true) {
    const MergePlan before = plan;
    Outcome outcome;
    {
      Merger merger(inputs, output, progress, &plan);
      outcome = merger.Run(&result, &failure);
    }
    if (outcome == Outcome::kDone) break;
    if (outcome == Outcome::kFailed) {
      *error = failure;
      return false;
    }
    // Starting over: with an assumption fewer, on an empty output.
    if (plan.two_passes == before.two_passes && plan.forget_source_keys == before.forget_source_keys) {
      *error = "cannot merge into " + output + ": the merge could not settle on an order";
      return false;
    }
    if (truncate(output.c_str(), 0) != 0) {
      *error = "cannot empty " + output + " to start the merge over: " + std::strerror(errno);
      return false;
    }
  }
  *counts = result;
  return true;
}

}  // namespace rnr::core
