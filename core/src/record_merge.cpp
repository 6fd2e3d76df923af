#include "rnr/record_merge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "rnr/record_schema.h"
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

// Two lanes over 16-byte blocks; each block step is a bijection of the lane for a fixed state.
Digest HashBytes(const uint8_t *data, size_t size) {
  uint64_t a = 0x9e3779b97f4a7c15ULL ^ size;
  uint64_t b = 0x6a09e667f3bcc909ULL ^ (size * kMulA);
  auto step = [&a, &b](uint64_t w1, uint64_t w2) {
    a ^= RotateLeft(w1 * kMulA, 31) * kMulB;
    a = RotateLeft(a, 27) + b;
    a = a * 5 + 0x52dce729;
    b ^= RotateLeft(w2 * kMulB, 33) * kMulA;
    b = RotateLeft(b, 31) + a;
    b = b * 5 + 0x38495ab5;
  };
  size_t offset = 0;
  for (; size - offset >= 16; offset += 16) {
    uint64_t w1, w2;
    std::memcpy(&w1, data + offset, 8);
    std::memcpy(&w2, data + offset + 8, 8);
    step(w1, w2);
  }
  if (offset < size) {
    uint8_t tail[16] = {};
    std::memcpy(tail, data + offset, size - offset);
    uint64_t w1, w2;
    std::memcpy(&w1, tail, 8);
    std::memcpy(&w2, tail + 8, 8);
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
// duplicate when seen_j (before it) is below that count for one of its digests.
class SampleIdentities {
 public:
  SampleIdentities() { slots_.resize(1 << 10); }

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

  // A hint that the digest's slot is wanted soon.
  void Prefetch(const Digest &d) const { __builtin_prefetch(&slots_[d.a & (slots_.size() - 1)]); }

  // Takes a row of input `input` with these digests; true when an output row stands for it
  // already (the row is left out), false when the caller writes it.
  bool TakeRow(size_t input, const Digest *digests, size_t digest_count) {
    // Room for every digest first: the slot pointers below must outlive the lookups.
    while ((used_ + digest_count) * 4 > slots_.size() * 3) Grow();
    Slot *slots[2];
    uint32_t seen[2];
    bool duplicate = false;
    for (size_t k = 0; k < digest_count; ++k) {
      slots[k] = &Find(digests[k]);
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

  // The slot of the digest, with no counts when new. The caller has made room.
  Slot &Find(const Digest &d) {
    size_t i = d.a & (slots_.size() - 1);
    while (true) {
      Slot &s = slots_[i];
      if (s.digest == d) return s;
      if (s.digest.a == 0 && s.digest.b == 0) {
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
      if (s.digest.a == 0 && s.digest.b == 0) continue;
      size_t i = s.digest.a & (slots_.size() - 1);
      while (!(slots_[i].digest.a == 0 && slots_[i].digest.b == 0)) i = (i + 1) & (slots_.size() - 1);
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
  std::string bytes;
};

// Rows come in (timestamp, _id) order. A recording stores rows nearly in time order (its
// reader threads interleave), so they are read in storage order and the few that come early
// wait in a buffer; when the buffer would grow past its cap (a file in no order at all), the
// rest are fetched one by one by id.
class InputReader {
 public:
  static constexpr size_t kBufferCap = 64 << 20;

  bool Open(const std::string &path, std::string *error) {
    path_ = path;
    // Used by one thread only: no per-call locking.
    sqlite::Status s = db_.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!s.ok()) return Fail("cannot open: " + s.message, error);
    db_.SetBusyTimeout(2000);
    // Pages read straight from the mapped file, not copied through reads.
    db_.Exec("PRAGMA mmap_size=1099511627776", "mapping the file");
    // One snapshot for every read: a file being recorded keeps growing, and the order read in
    // the first pass must hold in the second.
    s = db_.Exec("BEGIN", "starting the read");
    if (!s.ok()) return Fail("cannot read: " + s.message, error);
    has_sources_ = HasTable(schema::kSampleSourcesTable);
    has_lost_ = HasTable(schema::kLostSamplesTable);
    return true;
  }

  // The first pass: the order of all rows, and their count.
  bool LoadOrder(std::string *error) {
    sqlite::Statement select;
    sqlite::Status s = select.Prepare(db_, "SELECT _id, timestamp FROM data ORDER BY _id", "the sample order query");
    if (!s.ok()) return Fail("cannot read the samples: " + s.message, error);
    sqlite::StepResult step;
    bool sorted = true;
    while ((step = select.Step()) == sqlite::StepResult::kRow) {
      const int64_t id = select.ColumnInt64(0);
      if (select.ColumnType(1) != SQLITE_INTEGER) {
        return Fail("sample " + std::to_string(id) + " has the timestamp '" + select.ColumnText(1) +
                        "', not nanoseconds since the Unix epoch",
                    error);
      }
      const int64_t t = select.ColumnInt64(1);
      if (!order_.empty() && t < order_.back().first) sorted = false;
      order_.emplace_back(t, id);
    }
    if (step != sqlite::StepResult::kDone) return Fail("cannot read the samples: " + select.status().message, error);
    if (has_sources_) {
      // The rows with a note: the notes' ids walked beside the rows' ids, both in id order (a
      // join would look each one up).
      sqlite::Statement notes;
      s = notes.Prepare(db_, "SELECT data_id FROM rnr_sample_sources ORDER BY data_id", "the sample source query");
      if (!s.ok()) return Fail("cannot read the sample sources: " + s.message, error);
      size_t row = 0;
      while ((step = notes.Step()) == sqlite::StepResult::kRow) {
        const int64_t id = notes.ColumnInt64(0);
        while (row < order_.size() && order_[row].second < id) ++row;
        if (row < order_.size() && order_[row].second == id) ++noted_rows_;
      }
      if (step != sqlite::StepResult::kDone) {
        return Fail("cannot read the sample sources: " + notes.status().message, error);
      }
    }
    if (!sorted) std::sort(order_.begin(), order_.end());

    const std::string columns =
        "SELECT d._id, d.topic_id, d.writer_id, d.timestamp, d.serialized_data, " +
        std::string(has_sources_ ? "s.writer_id, s.source_timestamp FROM data AS d LEFT JOIN rnr_sample_sources AS s "
                                   "ON s.data_id = d._id "
                                 : "NULL, NULL FROM data AS d ");
    // In storage order the notes come from a cursor of their own that keeps pace with the rows,
    // which costs less than a join's lookup per row.
    s = sequential_.Prepare(db_, "SELECT _id, topic_id, writer_id, timestamp, serialized_data FROM data ORDER BY _id",
                            "the sample query");
    if (s.ok() && has_sources_) {
      s = sources_.Prepare(db_, "SELECT data_id, writer_id, source_timestamp FROM rnr_sample_sources ORDER BY data_id",
                           "the sample source query");
    }
    if (s.ok()) s = by_id_.Prepare(db_, columns + "WHERE d._id = ?1", "the sample query");
    if (!s.ok()) return Fail("cannot read the samples: " + s.message, error);
    return true;
  }

  // The next row in time order into *row; false at the end or on failure (*error set then).
  bool Next(Row *row, std::string *error) {
    if (next_ == order_.size()) return false;
    const int64_t target = order_[next_++].second;
    if (!buffer_.empty()) {
      auto it = buffer_.find(target);
      if (it != buffer_.end()) {
        buffer_bytes_ -= it->second.bytes.size() + sizeof(Row);
        *row = std::move(it->second);
        buffer_.erase(it);
        return true;
      }
    }
    if (!by_id_only_) {
      while (true) {
        const sqlite::StepResult step = sequential_.Step();
        if (step != sqlite::StepResult::kRow) return Failed(sequential_, step, target, error);
        if (sequential_.ColumnInt64(0) == target) {
          ReadRow(sequential_, row);
          return AttachNote(row, error);
        }
        Row &waiting = buffer_[sequential_.ColumnInt64(0)];
        ReadRow(sequential_, &waiting);
        if (!AttachNote(&waiting, error)) return false;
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
    return true;
  }

  size_t row_count() const { return order_.size(); }
  // Rows with a source note.
  uint64_t noted_rows() const { return noted_rows_; }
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
  // The columns of data (and of the note, when the statement has them).
  static void ReadRow(const sqlite::Statement &s, Row *row) {
    row->id = s.ColumnInt64(0);
    row->topic_id = s.ColumnInt64(1);
    row->writer_column = s.ColumnInt64(2);
    row->timestamp = s.ColumnInt64(3);
    const sqlite::Statement::Blob blob = s.ColumnBlob(4);
    row->bytes.assign(reinterpret_cast<const char *>(blob.data), blob.size);
    row->has_source = s.ColumnCount() > 6 && !s.IsNull(5) && !s.IsNull(6);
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
  bool Failed(const sqlite::Statement &s, sqlite::StepResult step, int64_t id, std::string *error) {
    if (step == sqlite::StepResult::kError) return Fail("cannot read the samples: " + s.status().message, error);
    return Fail("sample " + std::to_string(id) + " went missing while the file was read", error);
  }
  bool Fail(const std::string &what, std::string *error) {
    *error = path_ + ": " + what;
    return false;
  }

  std::string path_;
  sqlite::Connection db_;
  // Statements before the connection they run on: declared after it, destroyed first.
  sqlite::Statement sequential_, sources_, by_id_;
  // The notes' cursor: the last note read, and whether it has passed the last one.
  bool source_read_ = false, sources_done_ = false;
  int64_t source_id_ = 0, source_writer_ = 0, source_timestamp_ = 0;
  bool has_sources_ = false, has_lost_ = false;
  uint64_t noted_rows_ = 0;
  std::vector<std::pair<int64_t, int64_t>> order_;  // (timestamp, _id), sorted
  size_t next_ = 0;
  std::unordered_map<int64_t, Row> buffer_;          // read in storage order ahead of their turn
  size_t buffer_bytes_ = 0;
  bool by_id_only_ = false;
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

class Merger {
 public:
  Merger(const std::vector<std::string> &inputs, const std::string &output, const MergeProgress &progress)
      : input_paths_(inputs), output_path_(output), progress_(progress) {}

  bool Run(MergeCounts *counts, std::string *error) {
    for (const std::string &path : input_paths_) {
      inputs_.push_back(std::make_unique<InputReader>());
      if (!inputs_.back()->Open(path, error)) return false;
    }
    if (!OpenOutput(error)) return false;
    sqlite::Transaction transaction(out_);
    sqlite::Status s = transaction.Begin();
    if (!s.ok()) return OutputFailed(s, error);
    if (!CreateTables(error) || !PrepareStatements(error)) return false;
    topic_of_.resize(inputs_.size());
    writer_of_.resize(inputs_.size());
    for (size_t i = 0; i < inputs_.size(); ++i) {
      if (!MergeTopics(i, error) || !MergeWriters(i, error) || !AddLostCounts(i, error)) return false;
    }
    uint64_t total = 0;
    size_t inputs_with_notes = 0, inputs_with_unnoted = 0;
    for (auto &input : inputs_) {
      if (!input->LoadOrder(error)) return false;
      total += input->row_count();
      inputs_with_notes += input->noted_rows() > 0 ? 1 : 0;
      inputs_with_unnoted += input->noted_rows() < input->row_count() ? 1 : 0;
    }
    // Only the keys that can meet a row of another input are kept: none for one input; source
    // keys when two inputs have notes; reception keys of noted rows when some rows lack notes.
    use_source_keys_ = inputs_.size() > 1 && inputs_with_notes > 1;
    reception_keys_for_noted_ = inputs_.size() > 1 && inputs_with_unnoted > 0;
    if (inputs_.size() > 1) identities_.Reserve(total * (use_source_keys_ && reception_keys_for_noted_ ? 2 : 1));
    if (!MergeSamples(total, error) || !FlushSamples(error) || !WriteLostCounts(error)) return false;
    s = transaction.Commit();
    if (!s.ok()) return OutputFailed(s, error);
    counts_.topics = topics_.size();
    counts_.writers = writer_count_;
    *counts = counts_;
    return true;
  }

 private:
  bool OpenOutput(std::string *error) {
    sqlite::Status s = out_.Open(output_path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    // No journal: the file is new, and a failed merge removes it rather than rolling back. A
    // big page cache keeps the growing tables' upper pages in memory.
    if (s.ok()) s = out_.Exec("PRAGMA journal_mode=OFF; PRAGMA locking_mode=EXCLUSIVE",
                              "setting up the output");
    return s.ok() || OutputFailed(s, error);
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

  bool PrepareStatements(std::string *error) {
    const struct { sqlite::Statement *statement; const char *sql; const char *purpose; } statements[] = {
        {&insert_topic_, "INSERT INTO topics (topic_name, type_name, metastring, is_with_key) VALUES (?1, ?2, ?3, ?4)",
         "the topic insert"},
        {&fill_metastring_, "UPDATE topics SET metastring = ?2 WHERE _id = ?1", "the type description update"},
        {&fill_key_, "UPDATE topics SET is_with_key = ?2 WHERE _id = ?1", "the key flag update"},
        {&insert_writer_, "INSERT INTO writers (guid, topic_id, qos) VALUES (?1, ?2, ?3)", "the writer insert"},
        {&fill_qos_, "UPDATE writers SET qos = ?2 WHERE _id = ?1", "the writer QoS update"},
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
      topic_of_[i][select.ColumnInt64(0)] = found->second.id;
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
        auto topic = topic_of_[i].find(select.ColumnInt64(2));
        if (select.IsNull(2) || topic == topic_of_[i].end()) {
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
      writer_of_[i][select.ColumnInt64(0)] = id;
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
      auto topic = topic_of_[i].find(select.ColumnInt64(0));
      if (topic != topic_of_[i].end()) lost_[topic->second] += select.ColumnInt64(1);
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

  // A row at the head of its input, with what the output makes of it.
  struct Head {
    Row row;
    int64_t topic_id = 0;       // the output's; 0: the file lacks the row's topic
    int64_t source_writer = 0;  // the output's writer of the row's note; 0: no (usable) note
    Digest digests[2];
    size_t digest_count = 0;
  };

  // Works out the output's view of a row that has just come to the head of its input, and asks
  // the processor to fetch its identity slots while other rows are handled.
  void Resolve(size_t i, Head *head) {
    const Row &row = head->row;
    auto topic = topic_of_[i].find(row.topic_id);
    head->topic_id = topic == topic_of_[i].end() ? 0 : topic->second;
    // A source note that names a writer the file does not have tells nothing.
    head->source_writer = 0;
    if (row.has_source) {
      auto w = writer_of_[i].find(row.source_writer);
      if (w != writer_of_[i].end()) head->source_writer = w->second;
    }
    head->digest_count = 0;
    if (inputs_.size() == 1 || head->topic_id == 0) return;
    // A row without a note is found by its reception key, and a noted row by that key too
    // while some rows lack notes, so that it meets the same sample in a file without them.
    // Between two noted rows the reception key agrees only for copies of one recording (a
    // nanosecond reception time of one recorder), which are the same sample all the same.
    const Digest content = HashBytes(reinterpret_cast<const uint8_t *>(row.bytes.data()), row.bytes.size());
    const bool noted = head->source_writer != 0;
    if (!noted || reception_keys_for_noted_) {
      head->digests[head->digest_count++] = KeyDigest(content, kByReception, head->topic_id, row.timestamp);
    }
    if (noted && use_source_keys_) {
      head->digests[head->digest_count++] = KeyDigest(content, kBySource, head->source_writer, row.source_timestamp);
    }
    for (size_t k = 0; k < head->digest_count; ++k) identities_.Prefetch(head->digests[k]);
  }

  bool MergeSamples(uint64_t total, std::string *error) {
    // The input whose next row is earliest comes first; ties go to the earlier input.
    using Order = std::pair<int64_t, size_t>;
    std::priority_queue<Order, std::vector<Order>, std::greater<Order>> order;
    std::vector<Head> heads(inputs_.size());
    auto advance = [&](size_t i) {
      if (inputs_[i]->Next(&heads[i].row, error)) {
        Resolve(i, &heads[i]);
        order.emplace(heads[i].row.timestamp, i);
        return true;
      }
      return error->empty();
    };
    for (size_t i = 0; i < inputs_.size(); ++i) {
      if (!advance(i)) return false;
    }
    while (!order.empty()) {
      const size_t i = order.top().second;
      order.pop();
      if (!TakeRow(i, heads[i], error)) return false;
      if ((++counts_.samples_read & 0xfff) == 0 && progress_ && !progress_(counts_.samples_read, total)) {
        *error = "interrupted";
        return false;
      }
      if (!advance(i)) return false;
    }
    if (progress_) progress_(counts_.samples_read, total);
    return true;
  }

  bool TakeRow(size_t i, const Head &head, std::string *error) {
    const Row &row = head.row;
    if (head.topic_id == 0) {
      return InputFailed(*inputs_[i],
                         "sample " + std::to_string(row.id) + " belongs to topic id " + std::to_string(row.topic_id) +
                             ", which the file does not have",
                         error);
    }
    if (identities_.TakeRow(i, head.digests, head.digest_count)) {
      ++counts_.duplicates;
      return true;
    }
    int64_t writer_column = 0;
    if (row.writer_column != 0) {
      auto w = writer_of_[i].find(row.writer_column);
      if (w != writer_of_[i].end()) writer_column = w->second;
    }
    PendingSample &p = pending_[pending_count_++];
    p.topic_id = head.topic_id;
    p.writer_column = writer_column;
    p.timestamp = row.timestamp;
    p.bytes.assign(row.bytes);
    p.source_writer = head.source_writer;
    p.source_timestamp = row.source_timestamp;
    ++counts_.samples_written;
    return pending_count_ < kBatch || FlushSamples(error);
  }

  // Writes the pending samples and their source notes with one statement each: an insert of
  // many rows costs the engine far less per row than one insert per row (the AUTOINCREMENT
  // counter, for one, is updated once per statement).
  bool FlushSamples(std::string *error) {
    if (pending_count_ == 0) return true;
    sqlite::Statement &insert = BatchStatement(&insert_data_, &insert_data_size_, pending_count_,
                                               "INSERT INTO data (topic_id, writer_id, timestamp, serialized_data) VALUES ",
                                               "(?,?,?,?)", "the sample insert", error);
    if (!insert.is_prepared()) return false;
    {
      sqlite::ScopedReset reset(insert);
      for (size_t k = 0; k < pending_count_; ++k) {
        const PendingSample &p = pending_[k];
        const int at = static_cast<int>(k) * 4;
        insert.BindInt64(at + 1, p.topic_id).BindInt64(at + 2, p.writer_column).BindInt64(at + 3, p.timestamp);
        insert.BindBlob(at + 4, p.bytes.data(), p.bytes.size());
      }
      if (insert.Step() != sqlite::StepResult::kDone) return OutputFailed(insert.status(), error);
    }
    // The rows got consecutive ids (the table only grows, and nothing else writes the file).
    const int64_t first_id = out_.LastInsertRowId() - static_cast<int64_t>(pending_count_) + 1;
    size_t noted = 0;
    for (size_t k = 0; k < pending_count_; ++k) noted += pending_[k].source_writer != 0 ? 1 : 0;
    if (noted > 0) {
      sqlite::Statement &sources = BatchStatement(&insert_source_, &insert_source_size_, noted,
                                                  "INSERT INTO rnr_sample_sources (data_id, writer_id, source_timestamp) VALUES ",
                                                  "(?,?,?)", "the sample source insert", error);
      if (!sources.is_prepared()) return false;
      sqlite::ScopedReset reset(sources);
      int at = 0;
      for (size_t k = 0; k < pending_count_; ++k) {
        const PendingSample &p = pending_[k];
        if (p.source_writer == 0) continue;
        sources.BindInt64(at + 1, first_id + static_cast<int64_t>(k)).BindInt64(at + 2, p.source_writer);
        sources.BindInt64(at + 3, p.source_timestamp);
        at += 3;
      }
      if (sources.Step() != sqlite::StepResult::kDone) return OutputFailed(sources.status(), error);
    }
    pending_count_ = 0;
    return true;
  }

  // The statement that inserts `rows` rows, prepared anew when the last one was for another
  // count (only the final, shorter batches change it). Empty on failure.
  sqlite::Statement &BatchStatement(sqlite::Statement *statement, size_t *prepared_rows, size_t rows, const char *head,
                                    const char *tuple, const char *purpose, std::string *error) {
    if (*prepared_rows != rows || !statement->is_prepared()) {
      std::string sql = head;
      for (size_t k = 0; k < rows; ++k) sql += (k == 0 ? "" : ",") + std::string(tuple);
      sqlite::Status s = statement->Prepare(out_, sql, purpose);
      *prepared_rows = s.ok() ? rows : 0;
      if (!s.ok()) OutputFailed(s, error);
    }
    return *statement;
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
  std::vector<std::unique_ptr<InputReader>> inputs_;
  sqlite::Connection out_;
  // Statements before the connection they run on: declared after it, destroyed first.
  sqlite::Statement insert_topic_, fill_metastring_, fill_key_, insert_writer_, fill_qos_, insert_data_, insert_source_;
  size_t insert_data_size_ = 0, insert_source_size_ = 0;  // rows the batch inserts were prepared for
  // Samples to write, in output order; 4 x 64 parameters stay below every SQLite's limit.
  static constexpr size_t kBatch = 64;
  struct PendingSample {
    int64_t topic_id, writer_column, timestamp, source_writer, source_timestamp;  // source_writer 0: no note
    std::string bytes;
  };
  std::vector<PendingSample> pending_ = std::vector<PendingSample>(kBatch);
  size_t pending_count_ = 0;
  std::map<std::pair<NullableText, NullableText>, OutputTopic> topics_;  // by (topic_name, type_name)
  std::map<std::string, OutputWriter> writers_;                          // by GUID
  uint64_t writer_count_ = 0;
  // Per input: its topics and writers row ids -> the output's.
  std::vector<std::unordered_map<int64_t, int64_t>> topic_of_, writer_of_;
  std::map<int64_t, int64_t> lost_;  // output topic id -> samples lost, all inputs together
  bool with_lost_ = false;
  bool use_source_keys_ = false, reception_keys_for_noted_ = false;
  SampleIdentities identities_;
  MergeCounts counts_;
};

}  // namespace

bool MergeRecordFiles(const std::vector<std::string> &inputs, const std::string &output,
                      const MergeProgress &progress, MergeCounts *counts, std::string *error) {
  std::string failure;
  MergeCounts result;
  {
    Merger merger(inputs, output, progress);
    if (!merger.Run(&result, &failure)) {
      *error = failure;
      return false;
    }
  }
  *counts = result;
  return true;
}

}  // namespace rnr::core
