/* Entities of the queltdds DDS library: factory, participants, publishers, subscribers, topics,
 * raw and built-in readers, raw writers, type supports, sequences and listeners.
 *
 * Entities are opaque handles, null when creation fails. Entities created while their parent's
 * entity-factory flag (autoenable_created_entities) is off stay disabled, silent on the network,
 * until their enable operation; enabling a child whose parent is disabled fails. */
#ifndef QUELTDDS_ENTITIES_H
#define QUELTDDS_ENTITIES_H

#include "queltdds/qos.h"
#include "queltdds/types.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct _dds_DomainParticipantFactory dds_DomainParticipantFactory;
typedef struct _dds_DomainParticipant dds_DomainParticipant;
typedef struct _dds_Publisher dds_Publisher;
typedef struct _dds_Subscriber dds_Subscriber;
typedef struct _dds_Topic dds_Topic;
typedef struct _dds_DataReader dds_DataReader;
typedef struct _dds_DataWriter dds_DataWriter;
typedef struct _dds_TypeSupport dds_TypeSupport;

typedef struct _dds_DataSeq dds_DataSeq;
typedef struct _dds_SampleInfoSeq dds_SampleInfoSeq;
typedef struct _dds_UnsignedLongSeq dds_UnsignedLongSeq;

/* ---- listeners: only on_data_available (the fifth callback) is ever called, under mask 0x400.
 * While a reader still holds samples after the callback returned, the callback runs again. The
 * callback runs on a thread of the library; deleting the reader waits for a running callback to
 * return, and none starts after. */
typedef void (*dds_DataReaderListener_callback)(dds_DataReader *reader, const void *status);
typedef struct dds_DataReaderListener {
  dds_DataReaderListener_callback on_requested_deadline_missed;
  dds_DataReaderListener_callback on_requested_incompatible_qos;
  dds_DataReaderListener_callback on_sample_rejected;
  dds_DataReaderListener_callback on_liveliness_changed;
  void (*on_data_available)(dds_DataReader *reader);
  dds_DataReaderListener_callback on_subscription_matched;
  dds_DataReaderListener_callback on_sample_lost;
} dds_DataReaderListener;

/* Listeners of the other entities exist for the signatures only; pass null. */
typedef struct dds_DomainParticipantListener dds_DomainParticipantListener;
typedef struct dds_PublisherListener dds_PublisherListener;
typedef struct dds_SubscriberListener dds_SubscriberListener;
typedef struct dds_TopicListener dds_TopicListener;
typedef struct dds_DataWriterListener dds_DataWriterListener;

/* ---- context slots: two untyped pointers per entity (0: owner, 1: per-topic record). */
QUELTDDS_EXPORT dds_ReturnCode_t dds_Entity_set_context(void *entity, int slot, void *context);
QUELTDDS_EXPORT void *dds_Entity_get_context(void *entity, int slot);

/* ---- factory: one per process. */
QUELTDDS_EXPORT dds_DomainParticipantFactory *dds_DomainParticipantFactory_get_instance(void);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipantFactory_get_qos(dds_DomainParticipantFactory *factory, dds_DomainParticipantFactoryQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipantFactory_set_qos(dds_DomainParticipantFactory *factory, const dds_DomainParticipantFactoryQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipantFactory_get_default_participant_qos(dds_DomainParticipantFactory *factory, dds_DomainParticipantQos *qos);
/* domain_id 0 to 233; null on failure. Deleting a participant deletes what it contains. */
QUELTDDS_EXPORT dds_DomainParticipant *dds_DomainParticipantFactory_create_participant(dds_DomainParticipantFactory *factory, dds_DomainId_t domain_id, const dds_DomainParticipantQos *qos, const dds_DomainParticipantListener *listener, dds_StatusMask mask);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory *factory, dds_DomainParticipant *participant);

/* ---- participant */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipant_get_default_subscriber_qos(dds_DomainParticipant *participant, dds_SubscriberQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipant_get_default_publisher_qos(dds_DomainParticipant *participant, dds_PublisherQos *qos);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipant_get_default_topic_qos(dds_DomainParticipant *participant, dds_TopicQos *qos);
QUELTDDS_EXPORT dds_Subscriber *dds_DomainParticipant_create_subscriber(dds_DomainParticipant *participant, const dds_SubscriberQos *qos, const dds_SubscriberListener *listener, dds_StatusMask mask);
QUELTDDS_EXPORT dds_Publisher *dds_DomainParticipant_create_publisher(dds_DomainParticipant *participant, const dds_PublisherQos *qos, const dds_PublisherListener *listener, dds_StatusMask mask);
/* The type name must have been registered on the participant. Topics live as long as the
 * participant; creating the same topic again returns the same topic. */
QUELTDDS_EXPORT dds_Topic *dds_DomainParticipant_create_topic(dds_DomainParticipant *participant, const char *topic_name, const char *type_name, const dds_TopicQos *qos, const dds_TopicListener *listener, dds_StatusMask mask);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipant_delete_subscriber(dds_DomainParticipant *participant, dds_Subscriber *subscriber);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipant_delete_publisher(dds_DomainParticipant *participant, dds_Publisher *publisher);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipant_enable(dds_DomainParticipant *participant);
/* The built-in subscriber; it holds the reader "dds_BuiltinPublications", whose samples are
 * dds_PublicationBuiltinTopicData (one per discovered remote writer). */
QUELTDDS_EXPORT dds_Subscriber *dds_DomainParticipant_get_builtin_subscriber(dds_DomainParticipant *participant);
/* The type supports that remote participants delivered for a type name, as a sequence of
 * dds_TypeSupport*; null when there are none. The caller removes the elements, frees each with
 * dds_DynamicTypeSupport_delete_type_support and deletes the sequence. */
QUELTDDS_EXPORT dds_DataSeq *dds_DomainParticipant_lookup_delivered_types(dds_DomainParticipant *participant, const char *type_name);

/* ---- subscriber */
QUELTDDS_EXPORT dds_DataReader *dds_Subscriber_get_contained_datareader_by_name(dds_Subscriber *subscriber, const char *name);
QUELTDDS_EXPORT dds_DataReader *dds_Subscriber_create_datareader(dds_Subscriber *subscriber, dds_Topic *topic, const dds_DataReaderQos *qos, const dds_DataReaderListener *listener, dds_StatusMask mask);
QUELTDDS_EXPORT dds_ReturnCode_t dds_Subscriber_delete_datareader(dds_Subscriber *subscriber, dds_DataReader *reader);
QUELTDDS_EXPORT dds_ReturnCode_t dds_Subscriber_enable(dds_Subscriber *subscriber);

/* ---- publisher */
QUELTDDS_EXPORT dds_DataWriter *dds_Publisher_create_datawriter(dds_Publisher *publisher, dds_Topic *topic, const dds_DataWriterQos *qos, const dds_DataWriterListener *listener, dds_StatusMask mask);
QUELTDDS_EXPORT dds_ReturnCode_t dds_Publisher_delete_datawriter(dds_Publisher *publisher, dds_DataWriter *writer);
QUELTDDS_EXPORT dds_ReturnCode_t dds_Publisher_enable(dds_Publisher *publisher);

/* ---- readers */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_set_listener(dds_DataReader *reader, const dds_DataReaderListener *listener, dds_StatusMask mask);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_enable(dds_DataReader *reader);
/* Typed take (the built-in publications reader): fills data with pointers to samples and infos
 * with their sample infos, at most max_samples (dds_LENGTH_UNLIMITED: all). dds_RETCODE_NO_DATA
 * when nothing is there. The samples are on loan until return_loan. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_take(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos, int32_t max_samples, dds_SampleStateMask sample_states, dds_ViewStateMask view_states, dds_InstanceStateMask instance_states);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_return_loan(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos);
/* Raw take: each sample as its serialized payload exactly as it travelled (4-byte encapsulation
 * header, then the body), its length in sizes. reserved must be null. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_raw_take(dds_DataReader *reader, void *reserved, dds_DataSeq *data, dds_SampleInfoSeq *infos, dds_UnsignedLongSeq *sizes, int32_t max_samples, dds_SampleStateMask sample_states, dds_ViewStateMask view_states, dds_InstanceStateMask instance_states);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_raw_return_loan(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos, dds_UnsignedLongSeq *sizes);

/* ---- writers */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataWriter_enable(dds_DataWriter *writer);
/* Writes one serialized payload (encapsulation header included) as it is. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataWriter_raw_write(dds_DataWriter *writer, const void *data, uint32_t size);

/* ---- type supports. Raw ones know no type; create() takes a metastring (OMG IDL text whose
 * topic type is annotated @topic) and returns null when it cannot be parsed. A registration
 * under a type name belongs to the participant and outlives the type support object. */
QUELTDDS_EXPORT dds_TypeSupport *dds_TypeSupport_raw_create(void);
QUELTDDS_EXPORT dds_TypeSupport *dds_TypeSupport_raw_create_w_key(void);
QUELTDDS_EXPORT dds_TypeSupport *dds_TypeSupport_create(const char *metastring);
QUELTDDS_EXPORT dds_ReturnCode_t dds_TypeSupport_early_initialize(dds_TypeSupport *type_support);
QUELTDDS_EXPORT dds_ReturnCode_t dds_TypeSupport_register_type(dds_TypeSupport *type_support, dds_DomainParticipant *participant, const char *type_name);
QUELTDDS_EXPORT void dds_TypeSupport_delete(dds_TypeSupport *type_support);
/* The metastring of a type support, allocated with malloc (dds_free); null for raw ones. */
QUELTDDS_EXPORT char *dds_TypeSupport_extract_metastring(dds_TypeSupport *type_support);
/* Frees a type support that lookup_delivered_types handed out. */
QUELTDDS_EXPORT void dds_DynamicTypeSupport_delete_type_support(dds_TypeSupport *type_support);

/* ---- sequences; create takes the initial capacity, they grow as needed. remove takes the
 * element out (later ones move down) and returns it. */
QUELTDDS_EXPORT dds_DataSeq *dds_DataSeq_create(uint32_t capacity);
QUELTDDS_EXPORT void dds_DataSeq_delete(dds_DataSeq *seq);
QUELTDDS_EXPORT uint32_t dds_DataSeq_length(const dds_DataSeq *seq);
QUELTDDS_EXPORT void *dds_DataSeq_get(const dds_DataSeq *seq, uint32_t index);
QUELTDDS_EXPORT void *dds_DataSeq_remove(dds_DataSeq *seq, uint32_t index);

typedef struct dds_SampleInfo {
  uint32_t sample_state;
  uint32_t view_state;
  uint32_t instance_state;
  dds_Time_t source_timestamp;
  dds_InstanceHandle_t instance_handle;
  dds_InstanceHandle_t publication_handle;
  int32_t disposed_generation_count;
  int32_t no_writers_generation_count;
  int32_t sample_rank;
  int32_t generation_rank;
  int32_t absolute_generation_rank;
  bool valid_data;
} dds_SampleInfo;

QUELTDDS_EXPORT dds_SampleInfoSeq *dds_SampleInfoSeq_create(uint32_t capacity);
QUELTDDS_EXPORT void dds_SampleInfoSeq_delete(dds_SampleInfoSeq *seq);
QUELTDDS_EXPORT uint32_t dds_SampleInfoSeq_length(const dds_SampleInfoSeq *seq);
QUELTDDS_EXPORT dds_SampleInfo *dds_SampleInfoSeq_get(const dds_SampleInfoSeq *seq, uint32_t index);
QUELTDDS_EXPORT dds_ReturnCode_t dds_SampleInfoSeq_remove(dds_SampleInfoSeq *seq, uint32_t index);

QUELTDDS_EXPORT dds_UnsignedLongSeq *dds_UnsignedLongSeq_create(uint32_t capacity);
QUELTDDS_EXPORT void dds_UnsignedLongSeq_delete(dds_UnsignedLongSeq *seq);
QUELTDDS_EXPORT uint32_t dds_UnsignedLongSeq_length(const dds_UnsignedLongSeq *seq);
QUELTDDS_EXPORT uint32_t dds_UnsignedLongSeq_get(const dds_UnsignedLongSeq *seq, uint32_t index);
QUELTDDS_EXPORT dds_ReturnCode_t dds_UnsignedLongSeq_remove(dds_UnsignedLongSeq *seq, uint32_t index);

/* ---- built-in publication data: one discovered DataWriter. */
#define dds_BUILTIN_NAME_MAX 256
typedef struct dds_PublicationBuiltinTopicData {
  uint32_t key[4];                 /* key[0]: the writer's entity id */
  uint8_t participant_key[12];     /* the GUID prefix of the writer's participant */
  char topic_name[dds_BUILTIN_NAME_MAX];
  char type_name[dds_BUILTIN_NAME_MAX];
  dds_DurabilityQosPolicy durability;
  dds_DurabilityServiceQosPolicy durability_service;
  dds_DeadlineQosPolicy deadline;
  dds_LatencyBudgetQosPolicy latency_budget;
  dds_LivelinessQosPolicy liveliness;
  dds_ReliabilityQosPolicy reliability;
  dds_LifespanQosPolicy lifespan;
  dds_DestinationOrderQosPolicy destination_order;
  dds_OwnershipQosPolicy ownership;
  dds_OwnershipStrengthQosPolicy ownership_strength;
  dds_PresentationQosPolicy presentation;
  dds_HistoryQosPolicy history;
  dds_ResourceLimitsQosPolicy resource_limits;
  dds_TransportPriorityQosPolicy transport_priority;
} dds_PublicationBuiltinTopicData;

#if defined(__cplusplus)
}
#endif

#endif
