// One stored sample of a record file; the payload is loaded only on demand.
#ifndef RNR_GUI_DATA_H
#define RNR_GUI_DATA_H

#include <cstdint>
#include <utility>
#include <vector>

class Data {
 public:
  uint64_t GetId() const { return m_id; }
  void SetId(uint64_t id) { m_id = id; }
  // Nanoseconds since the Unix epoch.
  uint64_t GetTimestamp() const { return m_timestamp; }
  void SetTimestamp(uint64_t timestamp) { m_timestamp = timestamp; }
  uint64_t GetTopicId() const { return m_topicId; }
  void SetTopicId(uint64_t topicId) { m_topicId = topicId; }
  const std::vector<uint8_t> &GetPayload() const { return m_payload; }
  void SetPayload(const std::vector<uint8_t> &payload) { m_payload = payload; }
  void SetPayload(std::vector<uint8_t> &&payload) { m_payload = std::move(payload); }

 private:
  uint64_t m_id = 0;
  uint64_t m_timestamp = 0;
  uint64_t m_topicId = 0;
  std::vector<uint8_t> m_payload;
};

#endif
