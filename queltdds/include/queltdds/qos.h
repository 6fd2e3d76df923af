/* QoS structures of the queltdds DDS library: the DDS standard policies with their standard
 * defaults, per entity kind. Structures may hold heap parts (user data, partition names): copy
 * them with the _copy operations and release them with the _finalize operations. */
#ifndef QUELTDDS_QOS_H
#define QUELTDDS_QOS_H

#include "queltdds/types.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Policy kinds, with the values the record file's QoS text carries. */
typedef enum dds_DurabilityQosPolicyKind {
  dds_VOLATILE_DURABILITY_QOS = 0,
  dds_TRANSIENT_LOCAL_DURABILITY_QOS = 1,
  dds_TRANSIENT_DURABILITY_QOS = 2,
  dds_PERSISTENT_DURABILITY_QOS = 3
} dds_DurabilityQosPolicyKind;

typedef enum dds_PresentationQosPolicyAccessScopeKind {
  dds_INSTANCE_PRESENTATION_QOS = 0,
  dds_TOPIC_PRESENTATION_QOS = 1,
  dds_GROUP_PRESENTATION_QOS = 2
} dds_PresentationQosPolicyAccessScopeKind;

typedef enum dds_OwnershipQosPolicyKind {
  dds_SHARED_OWNERSHIP_QOS = 0,
  dds_EXCLUSIVE_OWNERSHIP_QOS = 1
} dds_OwnershipQosPolicyKind;

typedef enum dds_LivelinessQosPolicyKind {
  dds_AUTOMATIC_LIVELINESS_QOS = 0,
  dds_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS = 1,
  dds_MANUAL_BY_TOPIC_LIVELINESS_QOS = 2
} dds_LivelinessQosPolicyKind;

typedef enum dds_ReliabilityQosPolicyKind {
  dds_BEST_EFFORT_RELIABILITY_QOS = 0,
  dds_RELIABLE_RELIABILITY_QOS = 1
} dds_ReliabilityQosPolicyKind;

typedef enum dds_DestinationOrderQosPolicyKind {
  dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS = 0,
  dds_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS = 1
} dds_DestinationOrderQosPolicyKind;

typedef enum dds_HistoryQosPolicyKind {
  dds_KEEP_LAST_HISTORY_QOS = 0,
  dds_KEEP_ALL_HISTORY_QOS = 1
} dds_HistoryQosPolicyKind;

#define dds_LENGTH_UNLIMITED (-1)

/* The data representation a writer offers, with the values of the DDS standard: XCDR is the
 * first version of extended CDR (plain CDR for final types), XCDR2 the second. */
typedef enum dds_DataRepresentationId {
  dds_XCDR_DATA_REPRESENTATION = 0,
  dds_XML_DATA_REPRESENTATION = 1,
  dds_XCDR2_DATA_REPRESENTATION = 2
} dds_DataRepresentationId;

/* An owned byte sequence (user, topic and group data). */
typedef struct dds_OctetSeq {
  uint8_t *value;   /* malloc'ed, null when length is 0 */
  uint32_t length;
} dds_OctetSeq;

/* An owned sequence of owned strings (partition names). */
typedef struct dds_StringSeq {
  char **value;     /* malloc'ed array of malloc'ed strings, null when length is 0 */
  uint32_t length;
} dds_StringSeq;

typedef struct dds_UserDataQosPolicy { dds_OctetSeq value; } dds_UserDataQosPolicy;
typedef struct dds_TopicDataQosPolicy { dds_OctetSeq value; } dds_TopicDataQosPolicy;
typedef struct dds_GroupDataQosPolicy { dds_OctetSeq value; } dds_GroupDataQosPolicy;
typedef struct dds_EntityFactoryQosPolicy { bool autoenable_created_entities; } dds_EntityFactoryQosPolicy;
typedef struct dds_DurabilityQosPolicy { dds_DurabilityQosPolicyKind kind; } dds_DurabilityQosPolicy;
typedef struct dds_DurabilityServiceQosPolicy {
  dds_Duration_t service_cleanup_delay;
  dds_HistoryQosPolicyKind history_kind;
  int32_t history_depth;
  int32_t max_samples;
  int32_t max_instances;
  int32_t max_samples_per_instance;
} dds_DurabilityServiceQosPolicy;
typedef struct dds_PresentationQosPolicy {
  dds_PresentationQosPolicyAccessScopeKind access_scope;
  bool coherent_access;
  bool ordered_access;
} dds_PresentationQosPolicy;
typedef struct dds_DeadlineQosPolicy { dds_Duration_t period; } dds_DeadlineQosPolicy;
typedef struct dds_LatencyBudgetQosPolicy { dds_Duration_t duration; } dds_LatencyBudgetQosPolicy;
typedef struct dds_OwnershipQosPolicy { dds_OwnershipQosPolicyKind kind; } dds_OwnershipQosPolicy;
typedef struct dds_OwnershipStrengthQosPolicy { int32_t value; } dds_OwnershipStrengthQosPolicy;
typedef struct dds_LivelinessQosPolicy {
  dds_LivelinessQosPolicyKind kind;
  dds_Duration_t lease_duration;
} dds_LivelinessQosPolicy;
typedef struct dds_TimeBasedFilterQosPolicy { dds_Duration_t minimum_separation; } dds_TimeBasedFilterQosPolicy;
typedef struct dds_PartitionQosPolicy { dds_StringSeq name; } dds_PartitionQosPolicy;
typedef struct dds_ReliabilityQosPolicy {
  dds_ReliabilityQosPolicyKind kind;
  dds_Duration_t max_blocking_time;
} dds_ReliabilityQosPolicy;
typedef struct dds_TransportPriorityQosPolicy { int32_t value; } dds_TransportPriorityQosPolicy;
typedef struct dds_LifespanQosPolicy { dds_Duration_t duration; } dds_LifespanQosPolicy;
typedef struct dds_DestinationOrderQosPolicy { dds_DestinationOrderQosPolicyKind kind; } dds_DestinationOrderQosPolicy;
typedef struct dds_HistoryQosPolicy {
  dds_HistoryQosPolicyKind kind;
  int32_t depth;
} dds_HistoryQosPolicy;
typedef struct dds_ResourceLimitsQosPolicy {
  int32_t max_samples;
  int32_t max_instances;
  int32_t max_samples_per_instance;
} dds_ResourceLimitsQosPolicy;
typedef struct dds_WriterDataLifecycleQosPolicy { bool autodispose_unregistered_instances; } dds_WriterDataLifecycleQosPolicy;
typedef struct dds_ReaderDataLifecycleQosPolicy {
  dds_Duration_t autopurge_nowriter_samples_delay;
  dds_Duration_t autopurge_disposed_samples_delay;
} dds_ReaderDataLifecycleQosPolicy;

typedef struct dds_DomainParticipantFactoryQos {
  dds_EntityFactoryQosPolicy entity_factory;
} dds_DomainParticipantFactoryQos;

typedef struct dds_DomainParticipantQos {
  dds_UserDataQosPolicy user_data;
  dds_EntityFactoryQosPolicy entity_factory;
} dds_DomainParticipantQos;

typedef struct dds_TopicQos {
  dds_TopicDataQosPolicy topic_data;
  dds_DurabilityQosPolicy durability;
  dds_DurabilityServiceQosPolicy durability_service;
  dds_DeadlineQosPolicy deadline;
  dds_LatencyBudgetQosPolicy latency_budget;
  dds_LivelinessQosPolicy liveliness;
  dds_ReliabilityQosPolicy reliability;
  dds_DestinationOrderQosPolicy destination_order;
  dds_HistoryQosPolicy history;
  dds_ResourceLimitsQosPolicy resource_limits;
  dds_TransportPriorityQosPolicy transport_priority;
  dds_LifespanQosPolicy lifespan;
  dds_OwnershipQosPolicy ownership;
} dds_TopicQos;

typedef struct dds_PublisherQos {
  dds_PresentationQosPolicy presentation;
  dds_PartitionQosPolicy partition;
  dds_GroupDataQosPolicy group_data;
  dds_EntityFactoryQosPolicy entity_factory;
} dds_PublisherQos;

typedef struct dds_SubscriberQos {
  dds_PresentationQosPolicy presentation;
  dds_PartitionQosPolicy partition;
  dds_GroupDataQosPolicy group_data;
  dds_EntityFactoryQosPolicy entity_factory;
} dds_SubscriberQos;

typedef struct dds_DataWriterQos {
  dds_DurabilityQosPolicy durability;
  dds_DurabilityServiceQosPolicy durability_service;
  dds_DeadlineQosPolicy deadline;
  dds_LatencyBudgetQosPolicy latency_budget;
  dds_LivelinessQosPolicy liveliness;
  dds_ReliabilityQosPolicy reliability;
  dds_DestinationOrderQosPolicy destination_order;
  dds_HistoryQosPolicy history;
  dds_ResourceLimitsQosPolicy resource_limits;
  dds_TransportPriorityQosPolicy transport_priority;
  dds_LifespanQosPolicy lifespan;
  dds_UserDataQosPolicy user_data;
  dds_OwnershipQosPolicy ownership;
  dds_OwnershipStrengthQosPolicy ownership_strength;
  dds_WriterDataLifecycleQosPolicy writer_data_lifecycle;
} dds_DataWriterQos;

typedef struct dds_DataReaderQos {
  dds_DurabilityQosPolicy durability;
  dds_DeadlineQosPolicy deadline;
  dds_LatencyBudgetQosPolicy latency_budget;
  dds_LivelinessQosPolicy liveliness;
  dds_ReliabilityQosPolicy reliability;
  dds_DestinationOrderQosPolicy destination_order;
  dds_HistoryQosPolicy history;
  dds_ResourceLimitsQosPolicy resource_limits;
  dds_UserDataQosPolicy user_data;
  dds_OwnershipQosPolicy ownership;
  dds_TimeBasedFilterQosPolicy time_based_filter;
  dds_ReaderDataLifecycleQosPolicy reader_data_lifecycle;
} dds_DataReaderQos;

/* The standard defaults. Entities created from them: participant, publisher and subscriber
 * autoenable their children; writers are reliable (max blocking 100 ms), readers best effort;
 * both volatile, keep last 1, shared ownership, automatic liveliness, infinite deadline and
 * lease. */
QUELTDDS_EXPORT extern const dds_DomainParticipantQos dds_PARTICIPANT_QOS_DEFAULT;
QUELTDDS_EXPORT extern const dds_TopicQos dds_TOPIC_QOS_DEFAULT;
QUELTDDS_EXPORT extern const dds_PublisherQos dds_PUBLISHER_QOS_DEFAULT;
QUELTDDS_EXPORT extern const dds_SubscriberQos dds_SUBSCRIBER_QOS_DEFAULT;
QUELTDDS_EXPORT extern const dds_DataWriterQos dds_DATAWRITER_QOS_DEFAULT;
QUELTDDS_EXPORT extern const dds_DataReaderQos dds_DATAREADER_QOS_DEFAULT;

/* _copy: deep copy of src into dst. dst is treated as holding nothing (a fresh or finalized
 * structure); on failure dst is left as it was. _finalize: releases the heap parts and leaves
 * the structure empty (safe to finalize again or to copy into). */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipantQos_copy(dds_DomainParticipantQos *dst, const dds_DomainParticipantQos *src);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipantQos_finalize(dds_DomainParticipantQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_TopicQos_copy(dds_TopicQos *dst, const dds_TopicQos *src);
QUELTDDS_EXPORT dds_ReturnCode_t dds_TopicQos_finalize(dds_TopicQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_PublisherQos_copy(dds_PublisherQos *dst, const dds_PublisherQos *src);
QUELTDDS_EXPORT dds_ReturnCode_t dds_PublisherQos_finalize(dds_PublisherQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_SubscriberQos_copy(dds_SubscriberQos *dst, const dds_SubscriberQos *src);
QUELTDDS_EXPORT dds_ReturnCode_t dds_SubscriberQos_finalize(dds_SubscriberQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataWriterQos_copy(dds_DataWriterQos *dst, const dds_DataWriterQos *src);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataWriterQos_finalize(dds_DataWriterQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReaderQos_copy(dds_DataReaderQos *dst, const dds_DataReaderQos *src);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReaderQos_finalize(dds_DataReaderQos *qos);

/* A JSON object with every policy of the QoS, kinds as the enumeration values above, durations
 * as {"sec": s, "nanosec": ns, "nsec": ns}. Allocated with malloc: release it with dds_free.
 * Null when qos is null or memory runs out. */
QUELTDDS_EXPORT char *dds_DataWriterQos_dump_as_string(const dds_DataWriterQos *qos);
QUELTDDS_EXPORT char *dds_DataReaderQos_dump_as_string(const dds_DataReaderQos *qos);

#if defined(__cplusplus)
}
#endif

#endif
