// Merging record files: recordings of one system made at the same time by several recorders (one
// per host or per topic subset), or the numbered parts of one long recording, become one record
// file ordered by reception time, in which every sample appears once.
#ifndef RNR_CORE_RECORD_MERGE_H
#define RNR_CORE_RECORD_MERGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rnr::core {

struct MergeCounts {
  uint64_t samples_read = 0;     // data rows of all inputs
  uint64_t samples_written = 0;  // data rows of the output
  uint64_t duplicates = 0;       // rows left out because another input holds the same sample
  uint64_t topics = 0;           // topics rows of the output
  uint64_t writers = 0;          // writers rows of the output
};

// Called now and then with the input rows handled so far and their total; returning false stops
// the merge, which then fails with the error "interrupted".
using MergeProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Writes the samples of the record files `inputs` into the record file at `output`, which must
// be missing or empty (the caller makes it new, and removes it when this fails).
//
// - Topics are one per pair of topic and type name; a type description or key flag that one
//   input has and another lacks is kept. Writers are one per GUID.
// - Samples are written in reception-time order (ties in the order of the inputs, then of their
//   rows). A sample that two inputs both hold is written once: two rows are the same sample
//   when their writers (by GUID), source timestamps and bytes agree, as the recorder notes in
//   `rnr_sample_sources`; rows without that note (older files, conversions) are the same when
//   their topic, reception timestamp and bytes agree. Rows of one input are never merged with
//   each other: a file merged with itself, or with a part of itself, comes out as it was.
// - The output carries the source notes of the samples written, and the lost-sample counts of
//   the inputs summed per topic (when any input has them).
//
// One transaction; the output has no rollback journal while it is written. True on success;
// otherwise *error is one sentence naming the file and what failed.
bool MergeRecordFiles(const std::vector<std::string> &inputs, const std::string &output,
                      const MergeProgress &progress, MergeCounts *counts, std::string *error);

}  // namespace rnr::core

#endif
