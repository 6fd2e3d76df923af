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
/* The built-in subscriber. It holds two readers, taken with dds_DataReader_take:
 *
 * "dds_BuiltinPublications": dds_PublicationBuiltinTopicData samples, one per discovered writer
 * of another participant (participants in this process included). A writer is
 * delivered as soon as it is discovered. When it offers type information and its type is not
 * known yet, the type is looked up in the background (see set_type_lookup_timeout); when that
 * ends with a type, its type support is kept (lookup_delivered_types returns it) and then the
 * same writer's publication is delivered a second time, with the same instance handle. A lookup
 * that fails or times out delivers nothing more. So a caller can rely on this: a writer may be
 * delivered twice; a second delivery always comes after the writer's type support is
 * available; a writer whose type was known already when it was discovered is delivered once.
 * (A writer that announces a change of its QoS is delivered again, as any endpoint is.)
 *
 * "dds_BuiltinSubscriptions": dds_SubscriptionBuiltinTopicData samples, one per discovered
 * reader of another participant (those in this process included), delivered once, as soon as it
 * is discovered (no type lookup). It collects from its first use on, a listener set or a take:
 * the readers present by then are delivered soon after (so a first take may find nothing yet),
 * and a participant that never uses it keeps nothing for it.
 *
 * Neither delivers this participant's own writers and readers.
 *
 * On both, the instance handle of a sample holds the endpoint's GUID, and an endpoint that goes
 * away is delivered as a sample with valid_data false. */
QUELTDDS_EXPORT dds_Subscriber *dds_DomainParticipant_get_builtin_subscriber(dds_DomainParticipant *participant);
/* The type supports that remote participants delivered for a type name, as a sequence of
 * dds_TypeSupport*; null when there are none. The caller removes the elements, frees each with
 * dds_DynamicTypeSupport_delete_type_support and deletes the sequence. */
QUELTDDS_EXPORT dds_DataSeq *dds_DomainParticipant_lookup_delivered_types(dds_DomainParticipant *participant, const char *type_name);
/* How long the type lookup of one discovered writer may wait for the remote participant's
 * answer (all the type objects of its type), as a duration in seconds and nanoseconds; 2 s
 * unless set. It applies to lookups that start after the call; zero gives up at once (writers
 * are then delivered once, without their types). Lookups run on a few threads of the
 * participant, never in front of the delivery of a writer. dds_RETCODE_BAD_PARAMETER for a
 * negative duration or nanoseconds of 1e9 or more (dds_DURATION_INFINITE_* is accepted). */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DomainParticipant_set_type_lookup_timeout(dds_DomainParticipant *participant, const dds_Duration_t *timeout);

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
/* Sets the data-available listener (mask 0x400). Switching it off (null, or no callback in the
 * mask) returns once a callback of the old listener that runs on another thread has ended. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_set_listener(dds_DataReader *reader, const dds_DataReaderListener *listener, dds_StatusMask mask);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_enable(dds_DataReader *reader);
/* Typed take (the built-in publications reader): fills data with pointers to samples and infos
 * with their sample infos, at most max_samples (dds_LENGTH_UNLIMITED: all). dds_RETCODE_NO_DATA
 * when nothing is there. The samples are on loan until return_loan. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_take(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos, int32_t max_samples, dds_SampleStateMask sample_states, dds_ViewStateMask view_states, dds_InstanceStateMask instance_states);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_return_loan(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos);
/* Raw take: each sample as its serialized payload exactly as it travelled (4-byte encapsulation
 * header, then the body), its length in sizes. reserved must be null. */
/* Samples that never reached the reader (lost on the way) and samples it refused for want of room
 * (its resource limits), each counted since the reader was made. A reliable writer sends a
 * refused sample again, so only a best-effort reader's refusals are lost samples. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_get_lost_sample_counts(dds_DataReader *reader, uint64_t *lost, uint64_t *rejected);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_raw_take(dds_DataReader *reader, void *reserved, dds_DataSeq *data, dds_SampleInfoSeq *infos, dds_UnsignedLongSeq *sizes, int32_t max_samples, dds_SampleStateMask sample_states, dds_ViewStateMask view_states, dds_InstanceStateMask instance_states);
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataReader_raw_return_loan(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos, dds_UnsignedLongSeq *sizes);

/* ---- writers */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataWriter_enable(dds_DataWriter *writer);
/* Writes one serialized payload (encapsulation header included) as it is. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataWriter_raw_write(dds_DataWriter *writer, const void *data, uint32_t size);
/* The same with the source timestamp the readers see (nanoseconds since the Unix epoch; a
 * negative one counts as now) in place of the time of the call. */
QUELTDDS_EXPORT dds_ReturnCode_t dds_DataWriter_raw_write_w_timestamp(dds_DataWriter *writer, const void *data, uint32_t size, int64_t source_timestamp_ns);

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
  dds_InstanceHandle_t publication_handle;  /* the writer's GUID (dds_InstanceHandle_to_guid), when known */
  int32_t disposed_generation_count;
  int32_t no_writers_generation_count;
  int32_t sample_rank;
  int32_t generation_rank;
  int32_t absolute_generation_rank;
  bool valid_data;
  /* Raw readers: the writer's sequence number of the sample as it came over the network (a
   * writer numbers every sample it sends from 1 on, disposes and unregisters included), so that
   * gaps tell samples that never arrived; 0 when not known (a writer in this process). */
  uint64_t sequence_number;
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

/* ---- built-in publication data: one discovered DataWriter. The sample is on loan: it and the
 * names it points to are valid until return_loan. */
#define dds_BUILTIN_NAME_MAX 256
typedef struct dds_PublicationBuiltinTopicData {
  uint32_t key[4];                 /* key[0]: the writer's entity id */
  uint8_t participant_key[12];     /* the GUID prefix of the writer's participant */
  /* NUL-terminated; a name of 256 bytes or more is cut here: topic_name_full has it whole. */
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
  /* The whole names, NUL-terminated, never null (empty when the announcement had none). */
  const char *topic_name_full;
  const char *type_name_full;
  /* The writer's announcement carried XTypes type information (its type can be looked up). */
  bool has_type_information;
  /* The data representation the writer offers (the first of its data representation QoS), a
   * dds_DataRepresentationId value or another id; dds_XCDR_DATA_REPRESENTATION when the QoS
   * says nothing. */
  int16_t data_representation;
  /* The RTPS vendor id of the writer's participant (e.g. 01 10 Eclipse Cyclone DDS, 01 0f eProsima
   * Fast DDS), as its participant announcement gave it; when that announcement is not at hand
   * (the participant is in this process, or gone), the first two bytes of its GUID prefix. */
  uint8_t vendor_id[2];
  /* The partitions of the writer's publisher as announced, wildcard patterns included;
   * partition_count 0 for the default partition. The names live as long as the sample. */
  uint32_t partition_count;
  const char *const *partition_names;
} dds_PublicationBuiltinTopicData;

/* ---- built-in subscription data: one discovered DataReader, laid out like the publication
 * data. On loan like it. */
typedef struct dds_SubscriptionBuiltinTopicData {
  uint32_t key[4];                 /* key[0]: the reader's entity id */
  uint8_t participant_key[12];     /* the GUID prefix of the reader's participant */
  char topic_name[dds_BUILTIN_NAME_MAX];  /* cut at 255 bytes, as above */
  char type_name[dds_BUILTIN_NAME_MAX];
  dds_DurabilityQosPolicy durability;
  dds_ReliabilityQosPolicy reliability;
  const char *topic_name_full;     /* whole, NUL-terminated, never null */
  const char *type_name_full;
  bool has_type_information;       /* the reader's announcement carried type information */
  uint8_t vendor_id[2];            /* as for publications */
  uint32_t partition_count;        /* the reader's subscriber's partitions, as for publications */
  const char *const *partition_names;
} dds_SubscriptionBuiltinTopicData;

#if defined(__cplusplus)
}
#endif

#endif
