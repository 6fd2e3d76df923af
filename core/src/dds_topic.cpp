/*
 * Registers a data type on a participant and then creates a topic that refers to it by the
 * registered name.
 */
#include "dds_topic.h"

namespace rnr::core {

dds_Topic *RegisterTypeAndCreateTopic(dds_DomainParticipant *participant, dds_TypeSupport *type_support,
                                      const std::string &topic_name, const std::string &type_name) {
  if (type_support != nullptr) {
    dds_TypeSupport_register_type(type_support, participant, type_name.c_str());
    dds_TypeSupport_delete(type_support);
  }
  dds_TopicQos topic_qos{};
  dds_DomainParticipant_get_default_topic_qos(participant, &topic_qos);
  dds_Topic *topic =
      dds_DomainParticipant_create_topic(participant, topic_name.c_str(), type_name.c_str(), &topic_qos, nullptr, 0);
  // The creation reads the QoS through a pointer, so it is released only afterwards, also when the
  // topic is null.
  dds_TopicQos_finalize(&topic_qos);
  return topic;
}

}  // namespace rnr::core
