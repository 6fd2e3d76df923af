// Conversion of QoS policies between our structures and Cyclone's. Enumeration values differ in
// places (history, liveliness), so every kind goes through a switch, never a cast.
#include "qos_convert.h"

#include "entity.h"

namespace qdds {

// Turns seconds and nanoseconds into one signed 64-bit count of nanoseconds. The largest 32-bit
// seconds value gives about 2.1e18, well below the 64-bit limit of about 9.2e18, so the sum cannot
// overflow.
dds_duration_t ToCycloneDuration(const dds_Duration_t &d) {
  // Both members have to match. The infinite seconds value with other nanoseconds is converted as
  // a long finite time.
  if (d.sec == dds_DURATION_INFINITE_SEC && d.nanosec == dds_DURATION_INFINITE_NSEC) return DDS_INFINITY;
  if (d.sec < 0) return 0;
  const int64_t secs = d.sec;
  // Excess nanoseconds are capped, not carried into the seconds: {2, 1500000000} becomes
  // 2999999999, just under 3 s.
  const int64_t nsecs = d.nanosec >= 1000000000u ? 999999999 : d.nanosec;
  return secs * 1000000000 + nsecs;
}

// The reverse split: 1500000000 becomes {1, 500000000}. A finite time whose seconds reach
// dds_DURATION_INFINITE_SEC also becomes infinite, which keeps the cast to 32 bits below in range.
// Such a long time does not survive a round trip unchanged.
dds_Duration_t FromCycloneDuration(dds_duration_t d) {
  if (d == DDS_INFINITY || d / 1000000000 >= dds_DURATION_INFINITE_SEC) {
    return dds_Duration_t{dds_DURATION_INFINITE_SEC, dds_DURATION_INFINITE_NSEC};
  }
  // A negative remainder cast to unsigned would become a huge nanosecond value, so negative times
  // become zero, as in ToCycloneDuration.
  if (d < 0) d = 0;
  return dds_Duration_t{static_cast<int32_t>(d / 1000000000), static_cast<uint32_t>(d % 1000000000)};
}

namespace {

// The same name serves both directions, and the type of the argument selects the overload. Callers
// have to pass the enumeration itself, not an integer. A value outside the known kinds becomes
// volatile, the default and weakest guarantee.
dds_durability_kind_t Durability(dds_DurabilityQosPolicyKind k) {
  switch (k) {
    case dds_TRANSIENT_LOCAL_DURABILITY_QOS: return DDS_DURABILITY_TRANSIENT_LOCAL;
    case dds_TRANSIENT_DURABILITY_QOS: return DDS_DURABILITY_TRANSIENT;
    case dds_PERSISTENT_DURABILITY_QOS: return DDS_DURABILITY_PERSISTENT;
    default: return DDS_DURABILITY_VOLATILE;
  }
}

dds_DurabilityQosPolicyKind Durability(dds_durability_kind_t k) {
  switch (k) {
    case DDS_DURABILITY_TRANSIENT_LOCAL: return dds_TRANSIENT_LOCAL_DURABILITY_QOS;
    case DDS_DURABILITY_TRANSIENT: return dds_TRANSIENT_DURABILITY_QOS;
    case DDS_DURABILITY_PERSISTENT: return dds_PERSISTENT_DURABILITY_QOS;
    default: return dds_VOLATILE_DURABILITY_QOS;
  }
}

// Anything other than keep-all counts as keep-last, in both directions.
dds_history_kind_t History(dds_HistoryQosPolicyKind k) {
  return k == dds_KEEP_ALL_HISTORY_QOS ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST;
}

dds_HistoryQosPolicyKind History(dds_history_kind_t k) {
  return k == DDS_HISTORY_KEEP_ALL ? dds_KEEP_ALL_HISTORY_QOS : dds_KEEP_LAST_HISTORY_QOS;
}

// An unknown kind falls back to automatic, the default of the standard.
dds_liveliness_kind_t Liveliness(dds_LivelinessQosPolicyKind k) {
  switch (k) {
    case dds_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS: return DDS_LIVELINESS_MANUAL_BY_PARTICIPANT;
    case dds_MANUAL_BY_TOPIC_LIVELINESS_QOS: return DDS_LIVELINESS_MANUAL_BY_TOPIC;
    default: return DDS_LIVELINESS_AUTOMATIC;
  }
}

dds_LivelinessQosPolicyKind Liveliness(dds_liveliness_kind_t k) {
  switch (k) {
    case DDS_LIVELINESS_MANUAL_BY_PARTICIPANT: return dds_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS;
    case DDS_LIVELINESS_MANUAL_BY_TOPIC: return dds_MANUAL_BY_TOPIC_LIVELINESS_QOS;
    default: return dds_AUTOMATIC_LIVELINESS_QOS;
  }
}

// Exists only towards Cyclone, as do the three functions below. PublicationQosFromCyclone writes
// out the reverse mapping itself, so a new kind has to be added in both places.
dds_reliability_kind_t Reliability(dds_ReliabilityQosPolicyKind k) {
  return k == dds_RELIABLE_RELIABILITY_QOS ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT;
}

dds_destination_order_kind_t DestinationOrder(dds_DestinationOrderQosPolicyKind k) {
  return k == dds_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS ? DDS_DESTINATIONORDER_BY_SOURCE_TIMESTAMP
                                                           : DDS_DESTINATIONORDER_BY_RECEPTION_TIMESTAMP;
}

dds_ownership_kind_t Ownership(dds_OwnershipQosPolicyKind k) {
  return k == dds_EXCLUSIVE_OWNERSHIP_QOS ? DDS_OWNERSHIP_EXCLUSIVE : DDS_OWNERSHIP_SHARED;
}

// Unknown scopes become instance, the narrowest scope and the default.
dds_presentation_access_scope_kind_t AccessScope(dds_PresentationQosPolicyAccessScopeKind k) {
  switch (k) {
    case dds_TOPIC_PRESENTATION_QOS: return DDS_PRESENTATION_TOPIC;
    case dds_GROUP_PRESENTATION_QOS: return DDS_PRESENTATION_GROUP;
    default: return DDS_PRESENTATION_INSTANCE;
  }
}

// Depth has no meaning with keep-all and is passed as 0. With keep-last it is raised to at least
// 1: 0 and -5 both become 1, while 10 stays 10.
void SetHistory(dds_qos_t *q, const dds_HistoryQosPolicy &h) {
  dds_qset_history(q, History(h.kind), h.kind == dds_KEEP_ALL_HISTORY_QOS ? 0 : (h.depth < 1 ? 1 : h.depth));
}

// The numbers go through unchanged, so an unlimited value arrives as such only while
// dds_LENGTH_UNLIMITED equals Cyclone's own constant.
void SetResourceLimits(dds_qos_t *q, const dds_ResourceLimitsQosPolicy &r) {
  dds_qset_resource_limits(q, r.max_samples, r.max_instances, r.max_samples_per_instance);
}

// Applies the depth rule of SetHistory to the history that the durability service keeps; the two
// have to stay alike.
void SetDurabilityService(dds_qos_t *q, const dds_DurabilityServiceQosPolicy &s) {
  dds_qset_durability_service(q, ToCycloneDuration(s.service_cleanup_delay), History(s.history_kind),
                              s.history_kind == dds_KEEP_ALL_HISTORY_QOS ? 0 : (s.history_depth < 1 ? 1 : s.history_depth),
                              s.max_samples, s.max_instances, s.max_samples_per_instance);
}

// Without names the policy is left unset, which means the default partition. The cast only adds
// const to the characters, a conversion C++ does not make implicitly for a pointer to pointer.
void SetPartition(dds_qos_t *q, const dds_StringSeq &names) {
  if (names.length == 0 || names.value == nullptr) return;
  dds_qset_partition(q, names.length, const_cast<const char **>(names.value));
}

// The caller chooses the Cyclone setter for user, topic or group data, as the three share one
// signature. Empty data leaves the policy unset.
void SetOctets(dds_qos_t *q, const dds_OctetSeq &v, void (*set)(dds_qos_t *, const void *, size_t)) {
  if (v.length > 0 && v.value != nullptr) set(q, v.value, v.length);
}

}  // namespace

// In each ToCyclone the result belongs to the caller, who releases it with dds_delete_qos; null
// means that Cyclone gave no QoS object. The entity_factory policy is not carried over, here or
// for publisher and subscriber.
dds_qos_t *ToCyclone(const dds_DomainParticipantQos &q) {
  dds_qos_t *c = dds_create_qos();
  if (c == nullptr) return nullptr;
  SetOctets(c, q.user_data.value, dds_qset_userdata);
  return c;
}

dds_qos_t *ToCyclone(const dds_PublisherQos &q) {
  dds_qos_t *c = dds_create_qos();
  if (c == nullptr) return nullptr;
  // The two flags are both booleans, coherent before ordered, so swapping them would compile
  // without a warning.
  dds_qset_presentation(c, AccessScope(q.presentation.access_scope), q.presentation.coherent_access,
                        q.presentation.ordered_access);
  SetPartition(c, q.partition.name);
  SetOctets(c, q.group_data.value, dds_qset_groupdata);
  return c;
}

dds_qos_t *ToCyclone(const dds_SubscriberQos &q) {
  dds_qos_t *c = dds_create_qos();
  if (c == nullptr) return nullptr;
  dds_qset_presentation(c, AccessScope(q.presentation.access_scope), q.presentation.coherent_access,
                        q.presentation.ordered_access);
  SetPartition(c, q.partition.name);
  SetOctets(c, q.group_data.value, dds_qset_groupdata);
  return c;
}

// All policies except empty topic data are set, even when they equal a default, so the result does
// not depend on what Cyclone assumes for an unset policy. A member added to dds_TopicQos has no
// effect until it gets a line here.
dds_qos_t *ToCyclone(const dds_TopicQos &q) {
  dds_qos_t *c = dds_create_qos();
  if (c == nullptr) return nullptr;
  SetOctets(c, q.topic_data.value, dds_qset_topicdata);
  dds_qset_durability(c, Durability(q.durability.kind));
  SetDurabilityService(c, q.durability_service);
  dds_qset_deadline(c, ToCycloneDuration(q.deadline.period));
  dds_qset_latency_budget(c, ToCycloneDuration(q.latency_budget.duration));
  dds_qset_liveliness(c, Liveliness(q.liveliness.kind), ToCycloneDuration(q.liveliness.lease_duration));
  dds_qset_reliability(c, Reliability(q.reliability.kind), ToCycloneDuration(q.reliability.max_blocking_time));
  dds_qset_destination_order(c, DestinationOrder(q.destination_order.kind));
  SetHistory(c, q.history);
  SetResourceLimits(c, q.resource_limits);
  dds_qset_transport_priority(c, q.transport_priority.value);
  dds_qset_lifespan(c, ToCycloneDuration(q.lifespan.duration));
  dds_qset_ownership(c, Ownership(q.ownership.kind));
  return c;
}

dds_qos_t *ToCyclone(const dds_DataReaderQos &q) {
  dds_qos_t *c = dds_create_qos();
  if (c == nullptr) return nullptr;
  dds_qset_durability(c, Durability(q.durability.kind));
  dds_qset_deadline(c, ToCycloneDuration(q.deadline.period));
  dds_qset_latency_budget(c, ToCycloneDuration(q.latency_budget.duration));
  dds_qset_liveliness(c, Liveliness(q.liveliness.kind), ToCycloneDuration(q.liveliness.lease_duration));
  dds_qset_reliability(c, Reliability(q.reliability.kind), ToCycloneDuration(q.reliability.max_blocking_time));
  dds_qset_destination_order(c, DestinationOrder(q.destination_order.kind));
  // History and resource limits exactly as asked: a keep-all reader loses nothing that reached it.
  SetHistory(c, q.history);
  SetResourceLimits(c, q.resource_limits);
  SetOctets(c, q.user_data.value, dds_qset_userdata);
  dds_qset_ownership(c, Ownership(q.ownership.kind));
  dds_qset_time_based_filter(c, ToCycloneDuration(q.time_based_filter.minimum_separation));
  // The delay for instances without a writer comes first, the one for disposed instances second.
  // Both have the same type, so the compiler would not notice an exchange.
  dds_qset_reader_data_lifecycle(c, ToCycloneDuration(q.reader_data_lifecycle.autopurge_nowriter_samples_delay),
                                 ToCycloneDuration(q.reader_data_lifecycle.autopurge_disposed_samples_delay));
  return c;
}

// Beside the policies shared with a reader, a writer carries durability service, transport
// priority, lifespan, ownership strength and its own lifecycle.
dds_qos_t *ToCyclone(const dds_DataWriterQos &q) {
  dds_qos_t *c = dds_create_qos();
  if (c == nullptr) return nullptr;
  dds_qset_durability(c, Durability(q.durability.kind));
  SetDurabilityService(c, q.durability_service);
  dds_qset_deadline(c, ToCycloneDuration(q.deadline.period));
  dds_qset_latency_budget(c, ToCycloneDuration(q.latency_budget.duration));
  dds_qset_liveliness(c, Liveliness(q.liveliness.kind), ToCycloneDuration(q.liveliness.lease_duration));
  dds_qset_reliability(c, Reliability(q.reliability.kind), ToCycloneDuration(q.reliability.max_blocking_time));
  dds_qset_destination_order(c, DestinationOrder(q.destination_order.kind));
  SetHistory(c, q.history);
  SetResourceLimits(c, q.resource_limits);
  dds_qset_transport_priority(c, q.transport_priority.value);
  dds_qset_lifespan(c, ToCycloneDuration(q.lifespan.duration));
  SetOctets(c, q.user_data.value, dds_qset_userdata);
  dds_qset_ownership(c, Ownership(q.ownership.kind));
  // Set whatever the ownership kind is, though by the DDS standard strength matters only when
  // ownership is exclusive.
  dds_qset_ownership_strength(c, q.ownership_strength.value);
  dds_qset_writer_data_lifecycle(c, q.writer_data_lifecycle.autodispose_unregistered_instances);
  return c;
}

// Fills the QoS members of out in two passes: a default for each, then an overwrite for each
// policy whose getter returns true. Members of out not named here keep what they held, so the
// caller sets them. out must not be null; q may be.
void PublicationQosFromCyclone(const dds_qos_t *q, dds_PublicationBuiltinTopicData *out) {
  // DDS defaults of a writer first, then what the QoS carries.
  const dds_Duration_t infinite{dds_DURATION_INFINITE_SEC, dds_DURATION_INFINITE_NSEC};
  const dds_Duration_t zero{0, 0};
  out->durability.kind = dds_VOLATILE_DURABILITY_QOS;
  // Positional initialization: the last three values are samples, instances and samples per
  // instance, the order used again below.
  out->durability_service = dds_DurabilityServiceQosPolicy{zero, dds_KEEP_LAST_HISTORY_QOS, 1, dds_LENGTH_UNLIMITED,
                                                           dds_LENGTH_UNLIMITED, dds_LENGTH_UNLIMITED};
  out->deadline.period = infinite;
  out->latency_budget.duration = zero;
  out->liveliness = dds_LivelinessQosPolicy{dds_AUTOMATIC_LIVELINESS_QOS, infinite};
  // Reliable with 100 ms, as in dds_DATAWRITER_QOS_DEFAULT, not the best effort of a topic or
  // reader.
  out->reliability = dds_ReliabilityQosPolicy{dds_RELIABLE_RELIABILITY_QOS, dds_Duration_t{0, 100000000}};
  out->lifespan.duration = infinite;
  out->destination_order.kind = dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
  out->ownership.kind = dds_SHARED_OWNERSHIP_QOS;
  out->ownership_strength.value = 0;
  out->presentation = dds_PresentationQosPolicy{dds_INSTANCE_PRESENTATION_QOS, false, false};
  out->history = dds_HistoryQosPolicy{dds_KEEP_LAST_HISTORY_QOS, 1};
  out->resource_limits = dds_ResourceLimitsQosPolicy{dds_LENGTH_UNLIMITED, dds_LENGTH_UNLIMITED, dds_LENGTH_UNLIMITED};
  out->transport_priority.value = 0;
  // Without a QoS the defaults stand, so out is complete in this case too.
  if (q == nullptr) return;

  dds_durability_kind_t dk;
  if (dds_qget_durability(q, &dk)) out->durability.kind = Durability(dk);
  // This variable and the ones below are scratch space shared by several getters and start
  // uninitialized. Each is read only after the getter that fills it has returned true.
  dds_duration_t d1;
  dds_history_kind_t hk;
  int32_t depth, ms, mi, mspi;
  if (dds_qget_durability_service(q, &d1, &hk, &depth, &ms, &mi, &mspi)) {
    out->durability_service = dds_DurabilityServiceQosPolicy{FromCycloneDuration(d1), History(hk), depth, ms, mi, mspi};
  }
  if (dds_qget_deadline(q, &d1)) out->deadline.period = FromCycloneDuration(d1);
  if (dds_qget_latency_budget(q, &d1)) out->latency_budget.duration = FromCycloneDuration(d1);
  dds_liveliness_kind_t lk;
  if (dds_qget_liveliness(q, &lk, &d1)) out->liveliness = dds_LivelinessQosPolicy{Liveliness(lk), FromCycloneDuration(d1)};
  dds_reliability_kind_t rk;
  // Kind and blocking time come from one getter, so both are replaced or both keep their defaults.
  if (dds_qget_reliability(q, &rk, &d1)) {
    out->reliability.kind = rk == DDS_RELIABILITY_RELIABLE ? dds_RELIABLE_RELIABILITY_QOS : dds_BEST_EFFORT_RELIABILITY_QOS;
    out->reliability.max_blocking_time = FromCycloneDuration(d1);
  }
  if (dds_qget_lifespan(q, &d1)) out->lifespan.duration = FromCycloneDuration(d1);
  dds_destination_order_kind_t dok;
  if (dds_qget_destination_order(q, &dok)) {
    out->destination_order.kind = dok == DDS_DESTINATIONORDER_BY_SOURCE_TIMESTAMP
                                      ? dds_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS
                                      : dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
  }
  dds_ownership_kind_t ok;
  if (dds_qget_ownership(q, &ok)) {
    out->ownership.kind = ok == DDS_OWNERSHIP_EXCLUSIVE ? dds_EXCLUSIVE_OWNERSHIP_QOS : dds_SHARED_OWNERSHIP_QOS;
  }
  int32_t strength;
  if (dds_qget_ownership_strength(q, &strength)) out->ownership_strength.value = strength;
  dds_presentation_access_scope_kind_t as;
  bool coherent, ordered;
  if (dds_qget_presentation(q, &as, &coherent, &ordered)) {
    // The reverse of AccessScope; a scope that is neither topic nor group is reported as instance.
    out->presentation.access_scope = as == DDS_PRESENTATION_TOPIC   ? dds_TOPIC_PRESENTATION_QOS
                                     : as == DDS_PRESENTATION_GROUP ? dds_GROUP_PRESENTATION_QOS
                                                                    : dds_INSTANCE_PRESENTATION_QOS;
    out->presentation.coherent_access = coherent;
    out->presentation.ordered_access = ordered;
  }
  // The depth is reported as Cyclone gives it, without the minimum of 1 that SetHistory applies in
  // the other direction.
  if (dds_qget_history(q, &hk, &depth)) out->history = dds_HistoryQosPolicy{History(hk), depth};
  if (dds_qget_resource_limits(q, &ms, &mi, &mspi)) out->resource_limits = dds_ResourceLimitsQosPolicy{ms, mi, mspi};
  int32_t prio;
  if (dds_qget_transport_priority(q, &prio)) out->transport_priority.value = prio;
}

}  // namespace qdds
