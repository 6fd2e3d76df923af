// Registering a type and making its topic, as the recorder and the replayer both do before they
// create a reader or a writer.
#ifndef RNR_CORE_DDS_TOPIC_H
#define RNR_CORE_DDS_TOPIC_H

#include <string>

#include "queltdds/dds.h"

namespace rnr::core {

// Registers type_support (may be null: a failure to make it shows later as a null topic) under
// type_name on the participant, deletes the type support object (the registration stays with
// the participant) and creates the topic with the participant's default topic QoS. The topic
// lives as long as the participant. Null when the topic cannot be made.
dds_Topic *RegisterTypeAndCreateTopic(dds_DomainParticipant *participant, dds_TypeSupport *type_support,
                                      const std::string &topic_name, const std::string &type_name);

}  // namespace rnr::core

#endif
