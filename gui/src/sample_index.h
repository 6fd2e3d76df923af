// Which samples a listing of the browser shows, in storage order: row r of the list is the r-th
// id. A recording stores its samples with consecutive ids, so the samples of a whole file are
// one run of ids, kept as two numbers. The samples of one topic among several that take turns
// have short runs or none; those ids are kept as 32-bit offsets from the first id of their
// chunk. A listing costs at most about 4 bytes per sample, and a few bytes for a whole file.
#ifndef RNR_GUI_SAMPLE_INDEX_H
#define RNR_GUI_SAMPLE_INDEX_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

class SampleIndex {
 public:
  uint64_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void clear() {
    m_chunks.clear();
    m_offsets.clear();
    m_size = 0;
  }
  // Appends `count` ids from `firstId` on; ids must grow.
  void AppendRun(uint64_t firstId, uint64_t count) {
    if (count == 0) return;
    if (count < kMinRun) {
      for (uint64_t i = 0; i < count; ++i) Append(firstId + i);
      return;
    }
    if (!m_chunks.empty()) {
      Chunk &last = m_chunks.back();
      if (last.IsRun() && last.firstId + last.count == firstId) {
        last.count += count;
        m_size += count;
        return;
      }
      if (last.IsRun() && last.count < kMinRun) DemoteLastRun();
    }
    m_chunks.push_back({firstId, count, m_size, kRun});
    m_size += count;
  }
  void Append(uint64_t id) {
    if (m_chunks.empty()) {
      m_chunks.push_back({id, 1, m_size, kRun});
      ++m_size;
      return;
    }
    Chunk *last = &m_chunks.back();
    if (last->IsRun()) {
      if (last->firstId + last->count == id) {
        ++last->count;
        ++m_size;
        return;
      }
      // A run too short to be worth its chunk joins the offsets.
      if (last->count < kMinRun) {
        DemoteLastRun();
        last = &m_chunks.back();
      }
    }
    if (last->IsRun() || id - last->firstId > std::numeric_limits<uint32_t>::max()) {
      m_chunks.push_back({id, 1, m_size, kRun});
      ++m_size;
      return;
    }
    const uint64_t previous = last->firstId + m_offsets.back();
    m_offsets.push_back(static_cast<uint32_t>(id - last->firstId));
    ++last->count;
    ++m_size;
    // The latest kMinRun ids follow each other: they become a run of their own.
    if (id - previous == 1 && last->count >= kMinRun &&
        last->firstId + m_offsets[m_offsets.size() - kMinRun] == id - (kMinRun - 1)) {
      m_offsets.resize(m_offsets.size() - kMinRun);
      last->count -= kMinRun;
      const uint64_t firstRow = m_size - kMinRun;
      if (last->count == 0) m_chunks.pop_back();
      m_chunks.push_back({id - (kMinRun - 1), kMinRun, firstRow, kRun});
    }
  }
  // Appends every id of `other`, whose ids all follow those of this one.
  void Append(const SampleIndex &other) {
    for (const Chunk &chunk : other.m_chunks) {
      if (chunk.IsRun()) {
        AppendRun(chunk.firstId, chunk.count);
      } else {
        for (uint64_t i = 0; i < chunk.count; ++i) Append(chunk.firstId + other.m_offsets[chunk.offset + i]);
      }
    }
  }
  // The id shown in row `row` (< size()).
  uint64_t IdAt(uint64_t row) const {
    auto chunk = std::upper_bound(m_chunks.begin(), m_chunks.end(), row,
                                  [](uint64_t r, const Chunk &candidate) { return r < candidate.firstRow; });
    --chunk;
    const uint64_t within = row - chunk->firstRow;
    return chunk->IsRun() ? chunk->firstId + within : chunk->firstId + m_offsets[chunk->offset + within];
  }
  // The row showing `id`, or -1 when the listing does not hold it.
  int64_t RowOf(uint64_t id) const {
    auto chunk = std::upper_bound(m_chunks.begin(), m_chunks.end(), id,
                                  [](uint64_t i, const Chunk &candidate) { return i < candidate.firstId; });
    if (chunk == m_chunks.begin()) return -1;
    --chunk;
    const uint64_t offset = id - chunk->firstId;
    if (chunk->IsRun()) {
      if (offset >= chunk->count) return -1;
      return static_cast<int64_t>(chunk->firstRow + offset);
    }
    const auto begin = m_offsets.begin() + static_cast<std::ptrdiff_t>(chunk->offset);
    const auto end = begin + static_cast<std::ptrdiff_t>(chunk->count);
    const auto found = std::lower_bound(begin, end, offset);
    if (found == end || *found != offset) return -1;
    return static_cast<int64_t>(chunk->firstRow + static_cast<uint64_t>(found - begin));
  }
  // How many chunks and offsets the listing keeps: what it costs in memory.
  size_t ChunkCount() const { return m_chunks.size(); }
  size_t OffsetCount() const { return m_offsets.size(); }

 private:
  // Runs shorter than this are kept as offsets.
  static constexpr uint64_t kMinRun = 8;
  static constexpr uint64_t kRun = std::numeric_limits<uint64_t>::max();

  struct Chunk {
    uint64_t firstId;
    uint64_t count;
    uint64_t firstRow;
    // kRun: the ids firstId, firstId + 1, ...; otherwise where this chunk's offsets begin.
    uint64_t offset;
    bool IsRun() const { return offset == kRun; }
  };

  // Turns the last chunk, a short run, into offsets: of the chunk of offsets before it when
  // they fit there, or of a chunk of its own.
  void DemoteLastRun() {
    const Chunk run = m_chunks.back();
    m_chunks.pop_back();
    if (m_chunks.empty() || m_chunks.back().IsRun() ||
        run.firstId + run.count - 1 - m_chunks.back().firstId > std::numeric_limits<uint32_t>::max()) {
      m_chunks.push_back({run.firstId, 0, run.firstRow, m_offsets.size()});
    }
    Chunk &list = m_chunks.back();
    for (uint64_t i = 0; i < run.count; ++i) m_offsets.push_back(static_cast<uint32_t>(run.firstId + i - list.firstId));
    list.count += run.count;
  }

  // In id order (ids grow), and so in row order.
  std::vector<Chunk> m_chunks;
  std::vector<uint32_t> m_offsets;
  uint64_t m_size = 0;
};

#endif
