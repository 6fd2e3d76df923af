// Which samples a listing of the browser shows, as runs of consecutive storage ids: row r of the
// list is the r-th id of the runs. A recording stores its samples with consecutive ids, so the
// samples of a whole file are one run, and those of one topic among several are about one run
// per batch; the list of a file of millions of samples costs a few bytes, not a row object per
// sample.
#ifndef RNR_GUI_SAMPLE_INDEX_H
#define RNR_GUI_SAMPLE_INDEX_H

#include <algorithm>
#include <cstdint>
#include <vector>

class SampleIndex {
 public:
  uint64_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void clear() {
    m_runs.clear();
    m_size = 0;
  }
  // Appends `count` ids from `firstId` on; ids must grow.
  void AppendRun(uint64_t firstId, uint64_t count) {
    if (count == 0) return;
    if (!m_runs.empty() && m_runs.back().firstId + m_runs.back().count == firstId) {
      m_runs.back().count += count;
    } else {
      m_runs.push_back({firstId, count, m_size});
    }
    m_size += count;
  }
  void Append(uint64_t id) { AppendRun(id, 1); }
  // The id shown in row `row` (< size()).
  uint64_t IdAt(uint64_t row) const {
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), row,
                                [](uint64_t r, const Run &candidate) { return r < candidate.firstRow; });
    --run;
    return run->firstId + (row - run->firstRow);
  }
  // The row showing `id`, or -1 when the listing does not hold it.
  int64_t RowOf(uint64_t id) const {
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), id,
                                [](uint64_t i, const Run &candidate) { return i < candidate.firstId; });
    if (run == m_runs.begin()) return -1;
    --run;
    if (id - run->firstId >= run->count) return -1;
    return static_cast<int64_t>(run->firstRow + (id - run->firstId));
  }
  size_t RunCount() const { return m_runs.size(); }

 private:
  struct Run {
    uint64_t firstId;
    uint64_t count;
    uint64_t firstRow;
  };
  std::vector<Run> m_runs;
  uint64_t m_size = 0;
};

#endif
