// One row of the record file's topics table.
#ifndef RNR_CORE_TOPIC_INFO_H
#define RNR_CORE_TOPIC_INFO_H

#include <cstdint>
#include <string>

namespace rnr::core {

// A recorded topic: its id in the file, the pair of names that identifies it, the metastring of
// its type (empty while no writer of the topic has been seen) and whether its writers are keyed.
class TopicInfo {
 public:
  uint32_t GetId() const { return id_; }
  void SetId(unsigned id) { id_ = id; }
  const std::string &GetTopicName() const { return topic_name_; }
  void SetTopicName(const std::string &name) { topic_name_ = name; }
  const std::string &GetTypeName() const { return type_name_; }
  void SetTypeName(const std::string &name) { type_name_ = name; }
  const std::string &GetMetaString() const { return metastring_; }
  void SetMetaString(const std::string &metastring) { metastring_ = metastring; }
  void SetMetaString(std::string &&metastring) { metastring_ = std::move(metastring); }
  bool IsWithKey() const { return with_key_; }
  void SetWithKey(bool with_key) { with_key_ = with_key; }

 private:
  uint32_t id_ = 0;
  std::string topic_name_;
  std::string type_name_;
  std::string metastring_;
  bool with_key_ = false;
};

}  // namespace rnr::core

#endif
