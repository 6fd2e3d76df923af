// What the browser reads of a record file: its topics, the samples of a set of topics without
// their bytes, and the bytes of one sample.
#ifndef RNR_GUI_DATA_SOURCE_H
#define RNR_GUI_DATA_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "data.h"
#include "sample_index.h"
#include "topic.h"

// One row of a scan: the sample's id and topic id, and its bytes when they were asked for
// (borrowed: valid only during the visit).
struct ScannedSample {
  uint64_t id = 0;
  int64_t topicId = 0;
  const uint8_t *bytes = nullptr;
  size_t size = 0;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  // A source on the same file with a connection of its own, for another thread; null when the
  // file cannot be opened again.
  virtual std::shared_ptr<DataSource> OpenAgain() const = 0;
  // Appends every topic to *out; the number appended, or -1 when the query fails at once.
  virtual int GetTopics(std::vector<Topic> *out) = 0;
  // Appends the samples of the given topics (only their ids count), without payload, in storage
  // order; the number appended, or -1 on failure.
  virtual int GetDataWithoutPayloadByTopicIdList(const std::vector<Topic> &topics, std::vector<Data> *out) = 0;
  // Loads the bytes of the sample data->GetId(); 0, or -1 when there is no such sample.
  virtual int GetDataPayload(Data *data) = 0;
  // Replaces *out with the ids of the samples of the given topic ids, or of every sample when
  // `topicIds` is empty, in storage order. 0, or -1 on failure (*out is then as it was).
  virtual int ListSampleIds(const std::vector<int> &topicIds, SampleIndex *out) = 0;
  // Appends to *out the ids greater than `afterId` of the samples of the given topic ids (all
  // when empty), in storage order: what a growing file added since it was listed up to
  // `afterId`. Reads only those rows. 0, or -1 on failure (*out is then as it was).
  virtual int AppendSampleIdsAfter(const std::vector<int> &topicIds, int64_t afterId, SampleIndex *out) = 0;
  // Replaces *out with every sample id of the file when they follow each other without a gap,
  // which the file tells without reading its rows: 1. 0 when they do not (*out unchanged), -1
  // on failure.
  virtual int ListContiguousSampleIds(SampleIndex *out) = 0;
  // Calls `visit` for every sample with afterId < id <= upToId, in storage order, with its
  // bytes when `withBytes`; stops early when `visit` returns false. 0 when every row was
  // visited, 1 when `visit` stopped the scan, -1 on failure.
  virtual int ScanSamples(int64_t afterId, int64_t upToId, bool withBytes,
                          const std::function<bool(const ScannedSample &)> &visit) = 0;
  // The smallest sample id of the file, 0 when it holds none, -1 on failure.
  virtual int64_t GetFirstSampleId() = 0;
  // Loads the topic id and the timestamp of the sample data->GetId(); 0, or -1 when there is no
  // such sample.
  virtual int GetSampleHeader(Data *data) = 0;
  // The greatest sample id of the file, 0 when it holds none, -1 on failure: a file being
  // recorded has grown when it changes.
  virtual int64_t GetLastSampleId() = 0;
  // Fills *out with the samples the recording lost, by topic id, for the topics that lost any;
  // nothing for a file saved without losses or made before losses were kept. 0, or -1 when the
  // file's table of losses cannot be read.
  virtual int GetLostCounts(std::map<int, int64_t> *out) = 0;
};

#endif
