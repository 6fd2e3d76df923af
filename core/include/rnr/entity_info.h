// What the recorder stores besides topics: discovered writers and captured samples.
#ifndef RNR_CORE_ENTITY_INFO_H
#define RNR_CORE_ENTITY_INFO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "queltdds/qos.h"
#include "queltdds/types.h"

namespace rnr::core {

// One discovered DataWriter. A plain value: whoever holds one releases its QoS with
// dds_DataWriterQos_finalize (the QoS may own heap parts such as user data).
struct EntityInfo {
  dds_GUID guid{};
  uint32_t topic_id = 0;
  dds_DataWriterQos qos{};
  // The partitions of its publisher, as announced (none: the default partition). Stored in the
  // QoS text as "partition": {"name": [...]}, beside the policies of the writer itself.
  std::vector<std::string> partitions;
};

// One captured sample on its way to the data table. Move-only: the payload has one owner.
struct RecordedData {
  int64_t timestamp = 0;              // nanoseconds since the Unix epoch, when it was received
  uint32_t topic_id = 0;              // topics._id
  std::unique_ptr<uint8_t[]> payload; // the serialized sample as the reader delivered it
  uint64_t size = 0;                  // bytes in payload
  uint64_t capacity = 0;              // bytes of the buffer when a PayloadPool gave it; else 0
  // Where the sample came from, when a DDS reader captured it: the source timestamp its writer
  // gave it (nanoseconds since the Unix epoch; negative: none) and that writer's writers._id
  // (0: not known).
  int64_t source_timestamp = -1;
  uint32_t writer_id = 0;

  RecordedData() = default;
  RecordedData(RecordedData &&) noexcept = default;
  RecordedData &operator=(RecordedData &&) noexcept = default;
  RecordedData(const RecordedData &) = delete;
  RecordedData &operator=(const RecordedData &) = delete;
};

}  // namespace rnr::core

#endif
