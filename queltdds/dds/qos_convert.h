// Inside the library: our QoS structures to Cyclone's dds_qos_t and back.
#ifndef QUELTDDS_DDS_QOS_CONVERT_H
#define QUELTDDS_DDS_QOS_CONVERT_H

#include <dds/dds.h>

#include "queltdds/entities.h"

namespace qdds {

// Each returns a new dds_qos_t (release with dds_delete_qos) or null when memory runs out. The
// data representation is the caller's to set (it depends on the type).
dds_qos_t *ToCyclone(const dds_DomainParticipantQos &q);
dds_qos_t *ToCyclone(const dds_PublisherQos &q);
dds_qos_t *ToCyclone(const dds_SubscriberQos &q);
dds_qos_t *ToCyclone(const dds_TopicQos &q);
dds_qos_t *ToCyclone(const dds_DataReaderQos &q);
dds_qos_t *ToCyclone(const dds_DataWriterQos &q);

// The policies of a discovered writer's QoS into a publication sample; policies that the
// QoS does not carry get their DDS defaults for a writer.
void PublicationQosFromCyclone(const dds_qos_t *q, dds_PublicationBuiltinTopicData *out);

}  // namespace qdds

#endif
