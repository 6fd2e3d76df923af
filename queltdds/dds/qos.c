/* QoS of the queltdds DDS library: the standard defaults, deep copies, release of the heap parts
 * (user, topic and group data, partition names) and the JSON text of reader and writer QoS that
 * the record file stores. */
#include "queltdds/qos.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Braced initializers rather than const variables: the defaults below have static storage, and C
   accepts only constant expressions there. They work only inside an initializer, not in an
   assignment or a call. */
#define DURATION_INFINITE {dds_DURATION_INFINITE_SEC, dds_DURATION_INFINITE_NSEC}
#define DURATION_ZERO {0, 0}
/* Standard max_blocking_time of reliability: 100 ms. */
#define DURATION_100MS {0, 100000000u}

/* The values are positional: cleanup delay, history kind, history depth, then the three limits for
   samples, instances and samples per instance. A change in the member order of the structure has
   to be followed here. */
#define DURABILITY_SERVICE_DEFAULT \
  {DURATION_ZERO, dds_KEEP_LAST_HISTORY_QOS, 1, dds_LENGTH_UNLIMITED, dds_LENGTH_UNLIMITED, dds_LENGTH_UNLIMITED}
#define RESOURCE_LIMITS_DEFAULT {dds_LENGTH_UNLIMITED, dds_LENGTH_UNLIMITED, dds_LENGTH_UNLIMITED}
#define LIVELINESS_DEFAULT {dds_AUTOMATIC_LIVELINESS_QOS, DURATION_INFINITE}
#define HISTORY_DEFAULT {dds_KEEP_LAST_HISTORY_QOS, 1}
#define PRESENTATION_DEFAULT {dds_INSTANCE_PRESENTATION_QOS, false, false}

/* In all these defaults a sequence is {NULL, 0}, which octets_valid and strings_valid accept, so a
   default can be the source of a _copy. They own no heap memory. */
const dds_DomainParticipantQos dds_PARTICIPANT_QOS_DEFAULT = {
    .user_data = {{NULL, 0}},
    .entity_factory = {true},
};

/* A topic defaults to best effort, as a reader does, while a writer defaults to reliable. The
   reliability lines of the three structures therefore differ on purpose. */
const dds_TopicQos dds_TOPIC_QOS_DEFAULT = {
    .topic_data = {{NULL, 0}},
    .durability = {dds_VOLATILE_DURABILITY_QOS},
    .durability_service = DURABILITY_SERVICE_DEFAULT,
    .deadline = {DURATION_INFINITE},
    .latency_budget = {DURATION_ZERO},
    .liveliness = LIVELINESS_DEFAULT,
    .reliability = {dds_BEST_EFFORT_RELIABILITY_QOS, DURATION_100MS},
    .destination_order = {dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS},
    .history = HISTORY_DEFAULT,
    .resource_limits = RESOURCE_LIMITS_DEFAULT,
    .transport_priority = {0},
    .lifespan = {DURATION_INFINITE},
    .ownership = {dds_SHARED_OWNERSHIP_QOS},
};

const dds_PublisherQos dds_PUBLISHER_QOS_DEFAULT = {
    .presentation = PRESENTATION_DEFAULT,
    .partition = {{NULL, 0}},
    .group_data = {{NULL, 0}},
    .entity_factory = {true},
};

const dds_SubscriberQos dds_SUBSCRIBER_QOS_DEFAULT = {
    .presentation = PRESENTATION_DEFAULT,
    .partition = {{NULL, 0}},
    .group_data = {{NULL, 0}},
    .entity_factory = {true},
};

/* PublicationQosFromCyclone in qos_convert.cpp spells out the same writer values for policies that
   a remote writer did not give. A change here has to be made there too, or the two disagree about
   what a default writer is. */
const dds_DataWriterQos dds_DATAWRITER_QOS_DEFAULT = {
    .durability = {dds_VOLATILE_DURABILITY_QOS},
    .durability_service = DURABILITY_SERVICE_DEFAULT,
    .deadline = {DURATION_INFINITE},
    .latency_budget = {DURATION_ZERO},
    .liveliness = LIVELINESS_DEFAULT,
    .reliability = {dds_RELIABLE_RELIABILITY_QOS, DURATION_100MS},
    .destination_order = {dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS},
    .history = HISTORY_DEFAULT,
    .resource_limits = RESOURCE_LIMITS_DEFAULT,
    .transport_priority = {0},
    .lifespan = {DURATION_INFINITE},
    .user_data = {{NULL, 0}},
    .ownership = {dds_SHARED_OWNERSHIP_QOS},
    .ownership_strength = {0},
    .writer_data_lifecycle = {true},
};

/* Both purge delays are infinite, so samples of instances that are disposed or have no writer are
   not dropped on a timer. */
const dds_DataReaderQos dds_DATAREADER_QOS_DEFAULT = {
    .durability = {dds_VOLATILE_DURABILITY_QOS},
    .deadline = {DURATION_INFINITE},
    .latency_budget = {DURATION_ZERO},
    .liveliness = LIVELINESS_DEFAULT,
    .reliability = {dds_BEST_EFFORT_RELIABILITY_QOS, DURATION_100MS},
    .destination_order = {dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS},
    .history = HISTORY_DEFAULT,
    .resource_limits = RESOURCE_LIMITS_DEFAULT,
    .user_data = {{NULL, 0}},
    .ownership = {dds_SHARED_OWNERSHIP_QOS},
    .time_based_filter = {DURATION_ZERO},
    .reader_data_lifecycle = {DURATION_INFINITE, DURATION_INFINITE},
};

/* ---- heap parts */

/* A sequence is consistent when its value is null exactly when its length is 0. */
static bool octets_valid(const dds_OctetSeq *seq) { return (seq->length == 0) == (seq->value == NULL); }

/* Beyond the rule for octets, each name must be non-null, because strings_copy calls strlen on it.
   An empty name is accepted; it still takes one byte for its terminator. */
static bool strings_valid(const dds_StringSeq *seq) {
  if ((seq->length == 0) != (seq->value == NULL)) return false;
  for (uint32_t i = 0; i < seq->length; i++) {
    if (seq->value[i] == NULL) return false;
  }
  return true;
}

/* Copies src into *dst; on failure *dst is untouched. */
static dds_ReturnCode_t octets_copy(dds_OctetSeq *dst, const dds_OctetSeq *src) {
  /* An empty source leaves this as it is. Calling malloc(0) instead could return a non-null
     pointer and break the rule that length 0 goes with a null value. */
  dds_OctetSeq copy = {NULL, 0};
  if (src->length > 0) {
    copy.value = malloc(src->length);
    if (copy.value == NULL) return dds_RETCODE_OUT_OF_RESOURCES;
    memcpy(copy.value, src->value, src->length);
    copy.length = src->length;
  }
  *dst = copy;
  return dds_RETCODE_OK;
}

/* The value must come from malloc or be null. Resetting both members keeps the sequence consistent
   and makes a second finalize harmless, since free(NULL) does nothing. */
static void octets_finalize(dds_OctetSeq *seq) {
  free(seq->value);
  seq->value = NULL;
  seq->length = 0;
}

/* Frees the first length strings and then the array, so length must count exactly the slots that
   hold a malloc'ed string. strings_copy relies on this to undo a partial copy. */
static void strings_finalize(dds_StringSeq *seq) {
  for (uint32_t i = 0; i < seq->length; i++) free(seq->value[i]);
  free(seq->value);
  seq->value = NULL;
  seq->length = 0;
}

/* Needs a source that passed strings_valid. The copy is built in a local sequence, so *dst changes
   only after the last string has been copied. */
static dds_ReturnCode_t strings_copy(dds_StringSeq *dst, const dds_StringSeq *src) {
  dds_StringSeq copy = {NULL, 0};
  if (src->length > 0) {
    copy.value = calloc(src->length, sizeof *copy.value);
    if (copy.value == NULL) return dds_RETCODE_OUT_OF_RESOURCES;
    for (uint32_t i = 0; i < src->length; i++) {
      size_t n = strlen(src->value[i]) + 1;
      copy.value[i] = malloc(n);
      if (copy.value[i] == NULL) {
        /* Only the strings before index i exist at this point. If the third malloc fails, i is 2,
           and strings_finalize frees strings 0 and 1 and then the array. */
        copy.length = i;
        strings_finalize(&copy);
        return dds_RETCODE_OUT_OF_RESOURCES;
      }
      memcpy(copy.value[i], src->value[i], n);
    }
    copy.length = src->length;
  }
  *dst = copy;
  return dds_RETCODE_OK;
}

/* ---- copy and finalize. Each copy works on a local structure and stores it into *dst only
 * when every part has been copied, so a failed copy leaves *dst as it was. Copying a structure
 * onto itself changes nothing. */

/* The QoS whose one heap part is an octet sequence (user or topic data). */
#define OCTET_QOS_OPERATIONS(Qos, octets)                                                      \
  dds_ReturnCode_t Qos##_copy(Qos *dst, const Qos *src) {                                      \
    if (dst == NULL || src == NULL || !octets_valid(&src->octets.value)) {                     \
      return dds_RETCODE_BAD_PARAMETER;                                                        \
    }                                                                                          \
    if (dst == src) return dds_RETCODE_OK;                                                     \
    Qos copy = *src;                                                                           \
    dds_ReturnCode_t rc = octets_copy(&copy.octets.value, &src->octets.value);                 \
    if (rc != dds_RETCODE_OK) return rc;                                                       \
    *dst = copy;                                                                               \
    return dds_RETCODE_OK;                                                                     \
  }                                                                                            \
  dds_ReturnCode_t Qos##_finalize(Qos *qos) {                                                  \
    if (qos == NULL) return dds_RETCODE_BAD_PARAMETER;                                         \
    octets_finalize(&qos->octets.value);                                                       \
    return dds_RETCODE_OK;                                                                     \
  }

/* The generated copy first duplicates the whole structure, which for a moment shares the source's
   pointer, then replaces that pointer with a fresh block. It stores over *dst without freeing what
   was there, so a destination that owns heap parts has to be finalized before it is copied into. */
OCTET_QOS_OPERATIONS(dds_DomainParticipantQos, user_data)
OCTET_QOS_OPERATIONS(dds_TopicQos, topic_data)
OCTET_QOS_OPERATIONS(dds_DataWriterQos, user_data)
OCTET_QOS_OPERATIONS(dds_DataReaderQos, user_data)

/* Publisher and subscriber QoS: partition names and group data. */
#define GROUP_QOS_OPERATIONS(Qos)                                                              \
  dds_ReturnCode_t Qos##_copy(Qos *dst, const Qos *src) {                                      \
    if (dst == NULL || src == NULL || !strings_valid(&src->partition.name) ||                  \
        !octets_valid(&src->group_data.value)) {                                               \
      return dds_RETCODE_BAD_PARAMETER;                                                        \
    }                                                                                          \
    if (dst == src) return dds_RETCODE_OK;                                                     \
    Qos copy = *src;                                                                           \
    dds_ReturnCode_t rc = strings_copy(&copy.partition.name, &src->partition.name);            \
    if (rc != dds_RETCODE_OK) return rc;                                                       \
    rc = octets_copy(&copy.group_data.value, &src->group_data.value);                          \
    if (rc != dds_RETCODE_OK) {                                                                \
      strings_finalize(&copy.partition.name);                                                  \
      return rc;                                                                               \
    }                                                                                          \
    *dst = copy;                                                                               \
    return dds_RETCODE_OK;                                                                     \
  }                                                                                            \
  dds_ReturnCode_t Qos##_finalize(Qos *qos) {                                                  \
    if (qos == NULL) return dds_RETCODE_BAD_PARAMETER;                                         \
    strings_finalize(&qos->partition.name);                                                    \
    octets_finalize(&qos->group_data.value);                                                   \
    return dds_RETCODE_OK;                                                                     \
  }

GROUP_QOS_OPERATIONS(dds_PublisherQos)
GROUP_QOS_OPERATIONS(dds_SubscriberQos)

/* ---- JSON text. Every value is a number, a boolean or an array of numbers, so nothing needs
 * escaping. A duration carries its nanoseconds under two names: "nanosec", as the structure
 * names them, and "nsec", the name under which the record file reads the liveliness lease. */

typedef struct json_text {
  char *text;   /* malloc'ed, NUL-terminated */
  /* Characters written so far, without the terminator; also the offset where the next append
     starts. */
  size_t length;
  /* Bytes allocated. It stays greater than length, so there is room at least for the terminator. */
  size_t capacity;
  bool failed;  /* memory ran out; the text is incomplete */
} json_text;

/* The attribute lets the compiler check the arguments against the format. It stands on a separate
   declaration because GCC does not accept it after the parameter list of a definition. */
static void json_append(json_text *j, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Formats at the end of the text and grows the buffer when the result does not fit. Once failed is
   set, each later call returns at once, so callers append a whole document without checks and
   learn the outcome from json_end. */
static void json_append(json_text *j, const char *format, ...) {
  if (j->failed) return;
  for (;;) {
    va_list args;
    /* Started anew on each pass, because vsnprintf uses up the argument list and a retry has to
       read it from the beginning. */
    va_start(args, format);
    size_t room = j->capacity - j->length;
    /* Returns the length the full output needs, without the terminator, even when it was cut
       short. A negative value is a formatting error, which more memory would not cure. */
    int n = vsnprintf(j->text + j->length, room, format, args);
    va_end(args);
    if (n < 0) {
      j->failed = true;
      return;
    }
    /* Strictly less, because room includes the terminator. With n equal to room the last character
       would have been lost. */
    if ((size_t)n < room) {
      j->length += (size_t)n;
      return;
    }
    /* Always enough for the retry, since length is below the old capacity. With capacity 1024,
       length 1000 and n 60, room is 24; the new capacity is 2108, which leaves 1108. As length has
       not moved, the retry overwrites the truncated piece. */
    size_t capacity = j->capacity * 2 + (size_t)n;
    /* Kept apart from j->text: when realloc fails the old block is still allocated, and json_end
       needs the pointer to free it. */
    char *grown = realloc(j->text, capacity);
    if (grown == NULL) {
      j->failed = true;
      return;
    }
    j->text = grown;
    j->capacity = capacity;
  }
}

/* On false nothing is allocated and json_end must not be called. On true each path has to end in
   json_end, which frees the buffer or hands it over. */
static bool json_begin(json_text *j) {
  j->capacity = 1024;
  j->length = 0;
  j->failed = false;
  j->text = malloc(j->capacity);
  if (j->text == NULL) return false;
  j->text[0] = '\0';
  return true;
}

/* The finished text, or null (and nothing kept) when memory ran out. */
static char *json_end(json_text *j) {
  if (j->failed) {
    free(j->text);
    return NULL;
  }
  /* Ownership passes to the caller, who releases the text with free. The block may be larger than
     the text. */
  return j->text;
}

/* Writes one named member with no comma on either side; the caller places separators. {0,
   100000000} as max_blocking_time becomes
   "max_blocking_time":{"sec":0,"nanosec":100000000,"nsec":100000000}. An infinite duration is
   written as its two plain numbers. The name goes in unescaped, so it must be a plain identifier. */
static void json_duration(json_text *j, const char *name, dds_Duration_t d) {
  json_append(j, "\"%s\":{\"sec\":%" PRId32 ",\"nanosec\":%" PRIu32 ",\"nsec\":%" PRIu32 "}", name, d.sec,
              d.nanosec, d.nanosec);
}

/* Octets are written as decimal numbers: the bytes 1, 2 and 255 as user_data give
   "user_data":{"value":[1,2,255]}. An empty sequence gives an empty array, and its null value is
   not read. */
static void json_octets(json_text *j, const char *name, const dds_OctetSeq *seq) {
  json_append(j, "\"%s\":{\"value\":[", name);
  for (uint32_t i = 0; i < seq->length; i++) {
    /* The comma goes before each element but the first, so none is left trailing. */
    json_append(j, i == 0 ? "%u" : ",%u", (unsigned)seq->value[i]);
  }
  json_append(j, "]}");
}

/* Here and in the other policies the kind is stored as the number of our enumeration, not
   Cyclone's. Renumbering the enumeration would change the meaning of texts already stored. */
static void json_durability(json_text *j, const dds_DurabilityQosPolicy *p) {
  json_append(j, "\"durability\":{\"kind\":%d}", (int)p->kind);
}

static void json_durability_service(json_text *j, const dds_DurabilityServiceQosPolicy *p) {
  json_append(j, "\"durability_service\":{");
  json_duration(j, "service_cleanup_delay", p->service_cleanup_delay);
  /* The leading comma separates these members from the duration, as json_duration writes none. The
     closing brace ends the object opened above. */
  json_append(j,
              ",\"history_kind\":%d,\"history_depth\":%" PRId32 ",\"max_samples\":%" PRId32
              ",\"max_instances\":%" PRId32 ",\"max_samples_per_instance\":%" PRId32 "}",
              (int)p->history_kind, p->history_depth, p->max_samples, p->max_instances,
              p->max_samples_per_instance);
}

static void json_deadline(json_text *j, const dds_DeadlineQosPolicy *p) {
  json_append(j, "\"deadline\":{");
  json_duration(j, "period", p->period);
  json_append(j, "}");
}

static void json_latency_budget(json_text *j, const dds_LatencyBudgetQosPolicy *p) {
  json_append(j, "\"latency_budget\":{");
  json_duration(j, "duration", p->duration);
  json_append(j, "}");
}

static void json_liveliness(json_text *j, const dds_LivelinessQosPolicy *p) {
  json_append(j, "\"liveliness\":{\"kind\":%d,", (int)p->kind);
  json_duration(j, "lease_duration", p->lease_duration);
  json_append(j, "}");
}

static void json_reliability(json_text *j, const dds_ReliabilityQosPolicy *p) {
  json_append(j, "\"reliability\":{\"kind\":%d,", (int)p->kind);
  json_duration(j, "max_blocking_time", p->max_blocking_time);
  json_append(j, "}");
}

static void json_destination_order(json_text *j, const dds_DestinationOrderQosPolicy *p) {
  json_append(j, "\"destination_order\":{\"kind\":%d}", (int)p->kind);
}

static void json_history(json_text *j, const dds_HistoryQosPolicy *p) {
  json_append(j, "\"history\":{\"kind\":%d,\"depth\":%" PRId32 "}", (int)p->kind, p->depth);
}

/* An unlimited value appears as the plain number of dds_LENGTH_UNLIMITED, so a reader of the text
   has to know that number. */
static void json_resource_limits(json_text *j, const dds_ResourceLimitsQosPolicy *p) {
  json_append(j,
              "\"resource_limits\":{\"max_samples\":%" PRId32 ",\"max_instances\":%" PRId32
              ",\"max_samples_per_instance\":%" PRId32 "}",
              p->max_samples, p->max_instances, p->max_samples_per_instance);
}

static void json_ownership(json_text *j, const dds_OwnershipQosPolicy *p) {
  json_append(j, "\"ownership\":{\"kind\":%d}", (int)p->kind);
}

/* Each helper adds one member and this function adds the commas and outer braces, so a new policy
   needs its own separator. Returns null for a null QoS, inconsistent user data or lack of memory;
   otherwise the caller frees the text. */
char *dds_DataWriterQos_dump_as_string(const dds_DataWriterQos *qos) {
  /* A non-zero length with a null value would make json_octets read through a null pointer. */
  if (qos == NULL || !octets_valid(&qos->user_data.value)) return NULL;
  json_text j;
  if (!json_begin(&j)) return NULL;
  json_append(&j, "{");
  json_durability(&j, &qos->durability);
  json_append(&j, ",");
  json_durability_service(&j, &qos->durability_service);
  json_append(&j, ",");
  json_deadline(&j, &qos->deadline);
  json_append(&j, ",");
  json_latency_budget(&j, &qos->latency_budget);
  json_append(&j, ",");
  json_liveliness(&j, &qos->liveliness);
  json_append(&j, ",");
  json_reliability(&j, &qos->reliability);
  json_append(&j, ",");
  json_destination_order(&j, &qos->destination_order);
  json_append(&j, ",");
  json_history(&j, &qos->history);
  json_append(&j, ",");
  json_resource_limits(&j, &qos->resource_limits);
  /* Leaves the lifespan object open for the duration that follows; the next append closes it and
     adds the comma. */
  json_append(&j, ",\"transport_priority\":{\"value\":%" PRId32 "},\"lifespan\":{", qos->transport_priority.value);
  json_duration(&j, "duration", qos->lifespan.duration);
  json_append(&j, "},");
  json_octets(&j, "user_data", &qos->user_data.value);
  json_append(&j, ",");
  json_ownership(&j, &qos->ownership);
  json_append(&j, ",\"ownership_strength\":{\"value\":%" PRId32 "}", qos->ownership_strength.value);
  /* The first closing brace ends writer_data_lifecycle, the second the whole object. The flag is
     written as a bare word, which makes it a JSON boolean. */
  json_append(&j, ",\"writer_data_lifecycle\":{\"autodispose_unregistered_instances\":%s}}",
              qos->writer_data_lifecycle.autodispose_unregistered_instances ? "true" : "false");
  return json_end(&j);
}

/* Works as the writer's dump does, with the same ownership and null results. The members differ:
   the filter and the two purge delays of a reader appear, while durability service, transport
   priority, lifespan and ownership strength do not. */
char *dds_DataReaderQos_dump_as_string(const dds_DataReaderQos *qos) {
  if (qos == NULL || !octets_valid(&qos->user_data.value)) return NULL;
  json_text j;
  if (!json_begin(&j)) return NULL;
  json_append(&j, "{");
  json_durability(&j, &qos->durability);
  json_append(&j, ",");
  json_deadline(&j, &qos->deadline);
  json_append(&j, ",");
  json_latency_budget(&j, &qos->latency_budget);
  json_append(&j, ",");
  json_liveliness(&j, &qos->liveliness);
  json_append(&j, ",");
  json_reliability(&j, &qos->reliability);
  json_append(&j, ",");
  json_destination_order(&j, &qos->destination_order);
  json_append(&j, ",");
  json_history(&j, &qos->history);
  json_append(&j, ",");
  json_resource_limits(&j, &qos->resource_limits);
  json_append(&j, ",");
  json_octets(&j, "user_data", &qos->user_data.value);
  json_append(&j, ",");
  json_ownership(&j, &qos->ownership);
  json_append(&j, ",\"time_based_filter\":{");
  json_duration(&j, "minimum_separation", qos->time_based_filter.minimum_separation);
  /* Closes time_based_filter and opens reader_data_lifecycle, which holds two durations and so
     needs a comma between them. */
  json_append(&j, "},\"reader_data_lifecycle\":{");
  json_duration(&j, "autopurge_nowriter_samples_delay", qos->reader_data_lifecycle.autopurge_nowriter_samples_delay);
  json_append(&j, ",");
  json_duration(&j, "autopurge_disposed_samples_delay", qos->reader_data_lifecycle.autopurge_disposed_samples_delay);
  json_append(&j, "}}");
  return json_end(&j);
}
