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

// Called now and then with the input rows handled so far and the share of the inputs read (0 to
// 1, by row id: rows deleted from a file make it move unevenly); returning false stops the
// merge, which then fails with the error "interrupted". A merge that has to start over (below)
// reports from the start again.
using MergeProgress = std::function<bool(uint64_t rows_done, double share_done)>;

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
// Each input is read once, in storage order, when its rows come in reception-time order but for
// a few that a short look ahead puts right (as recordings store them); an input in any other
// order is read in two passes, its order first. Sample identities are kept only while another
// input can still hold the same sample: reception keys until the merge has passed their time,
// source keys until every input has passed their source timestamp for that writer, which holds
// when each input gives a writer's source timestamps in non-decreasing order. When an input
// turns out to break either assumption, the merge starts over with what that input needs (its
// order read first, or every identity kept to the end), so the result does not depend on it.
//
// One transaction; the output has no rollback journal while it is written, and is emptied when
// the merge starts over. True on success; otherwise *error is one sentence naming the file and
// what failed.
bool MergeRecordFiles(const std::vector<std::string> &inputs, const std::string &output,
                      const MergeProgress &progress, MergeCounts *counts, std::string *error);

}  // namespace rnr::core

#endif
