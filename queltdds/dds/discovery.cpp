// Built-in publications and subscriptions. A thread per enabled participant, the discovery
// thread, takes what Cyclone discovered and hands it at once to the built-in readers
// "dds_BuiltinPublications" and "dds_BuiltinSubscriptions" and their listeners. The type of a
// writer that offers type information is looked up meanwhile by a few lookup threads (type
// lookup blocks on the network, so it runs neither on a Cyclone thread nor in front of
// delivery); a lookup that ends with a type keeps its metastring for lookup_delivered_types and
// then hands the publications of the writers that waited for it to the built-in reader again.
// The discovery thread also runs callbacks that no arrival would trigger (see KickReader).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <dds/ddsi/ddsi_xt_typeinfo.h>

#include "entity.h"
#include "peer_vendor.h"
#include "qos_convert.h"
#include "sequences.h"
#include "typedesc.h"

extern "C" {
// Exported by Cyclone but declared in a header that does not compile on its own.
const dds_typeid_t *ddsi_typeinfo_complete_typeid(const dds_typeinfo_t *typeinfo);
struct ddsi_typeid_str {
  char str[50];
};
char *ddsi_make_typeid_str(struct ddsi_typeid_str *buf, const dds_typeid_t *type_id);
}

namespace {

// Lookup threads per participant, made as lookups wait for one.
constexpr size_t kLookupThreads = 4;
// After a type could not be had, further writers of it are not looked up again for this long:
// a peer that offers type information but answers no type lookup must not keep the lookup
// threads busy with one writer after another.
constexpr std::chrono::seconds kRetryFailedTypeAfter{30};
// Samples taken from Cyclone per call.
constexpr int kTakeMax = 16;

// A sample of a built-in reader: one malloc'ed block holding the struct and, after it, the
// whole names it points to; freed with one free().
struct Delivery {
  void *data;
  dds_SampleInfo info;
};

// A writer waiting for its type: what its second delivery is made from.
struct WaitingWriter {
  dds_PublicationBuiltinTopicData data;  // the name pointers are set per delivery
  std::string topic_name;
  std::string type_name;
  std::vector<std::string> partitions;
  dds_SampleInfo info;
};

// One type to look up. The complete identifier of a named type is its hash, with no pointers
// inside: it is copied as it is.
struct LookupJob {
  std::string key;  // type name and complete type id
  std::string type_name;
  DDS_XTypes_TypeIdentifier id;
};

}  // namespace

struct DiscoveryState {
  dds_DomainParticipant *participant = nullptr;
  dds_entity_t publications = 0;   // Cyclone's built-in readers
  dds_entity_t subscriptions = 0;
  // Attached to the waitset once the subscriptions reader is used: until then Cyclone keeps what
  // it discovered (one sample per reader), and nothing piles up for a reader nobody reads.
  dds_entity_t subscriptions_condition = 0;
  dds_entity_t waitset = 0;
  dds_entity_t wakeup = 0;         // guard condition: stop, a kick or a second delivery
  uint8_t own_prefix[12] = {};     // the GUID prefix of this participant
  const void *domain = nullptr;    // Cyclone's domain state, where discovered participants are
  std::thread worker;
  std::atomic<bool> stopping{false};  // the same as stop, for lookups to poll without the lock

  std::mutex mutex;  // guards everything below
  std::condition_variable kick_done;
  std::condition_variable lookup_wanted;
  bool stop = false;
  bool subscriptions_attached = false;
  std::deque<Delivery> publications_ready;                       // for the built-in readers
  std::deque<Delivery> subscriptions_ready;
  bool redelivered = false;  // lookups queued publications that the discovery thread has to announce
  std::map<std::string, std::vector<std::string>> delivered;     // type name -> metastrings
  std::set<std::string> resolved;                                // type keys looked up
  std::map<std::string, std::chrono::steady_clock::time_point> failed;  // type key -> retry after
  // Type key -> the writers to deliver again once it is known. A key is here exactly while its
  // lookup waits or runs.
  std::map<std::string, std::vector<WaitingWriter>> waiting;
  std::deque<LookupJob> held;     // found in the batch being delivered: released after its delivery
  std::deque<LookupJob> lookups;  // for the lookup threads
  std::vector<std::thread> lookup_threads;
  size_t idle_lookup_threads = 0;
  std::deque<dds_DataReader *> kicks;
  dds_DataReader *kicking = nullptr;                             // whose callback runs for a kick
};

namespace qdds {

namespace {

// ---- samples of the built-in readers

void CopyCut(char (&out)[dds_BUILTIN_NAME_MAX], const std::string &name) {
  const size_t n = std::min(name.size(), sizeof out - 1);
  std::memcpy(out, name.data(), n);
  std::memset(out + n, 0, sizeof out - n);
}

// The block of a sample: the fields, then the array of partition name pointers, then both
// names whole (which the fixed arrays get cut) and the partition names. Null when memory runs out.
template <typename T>
T *NewBlock(const T &fields, const std::string &topic_name, const std::string &type_name,
            const std::vector<std::string> &partitions) {
  size_t size = sizeof(T) + partitions.size() * sizeof(char *) + topic_name.size() + 1 + type_name.size() + 1;
  for (const std::string &name : partitions) size += name.size() + 1;
  auto *p = static_cast<T *>(std::malloc(size));
  if (p == nullptr) return nullptr;
  std::memcpy(static_cast<void *>(p), &fields, sizeof(T));
  static_assert(sizeof(T) % alignof(char *) == 0, "the pointer array follows the fields aligned");
  auto **names = reinterpret_cast<const char **>(p + 1);
  char *topic_at = reinterpret_cast<char *>(names + partitions.size());
  char *type_at = topic_at + topic_name.size() + 1;
  std::memcpy(topic_at, topic_name.c_str(), topic_name.size() + 1);
  std::memcpy(type_at, type_name.c_str(), type_name.size() + 1);
  char *next = type_at + type_name.size() + 1;
  for (size_t i = 0; i < partitions.size(); ++i) {
    std::memcpy(next, partitions[i].c_str(), partitions[i].size() + 1);
    names[i] = next;
    next += partitions[i].size() + 1;
  }
  CopyCut(p->topic_name, topic_name);
  CopyCut(p->type_name, type_name);
  p->topic_name_full = topic_at;
  p->type_name_full = type_at;
  p->partition_count = static_cast<uint32_t>(partitions.size());
  p->partition_names = partitions.empty() ? nullptr : names;
  return p;
}

// The partitions an endpoint's QoS names; none for the default partition.
std::vector<std::string> Partitions(const dds_qos_t *qos) {
  std::vector<std::string> out;
  uint32_t n = 0;
  char **names = nullptr;
  if (qos == nullptr || !dds_qget_partition(qos, &n, &names)) return out;
  for (uint32_t i = 0; i < n; ++i) {
    if (names != nullptr && names[i] != nullptr) out.emplace_back(names[i]);
    dds_free(names != nullptr ? names[i] : nullptr);
  }
  dds_free(names);
  return out;
}

// What publications and subscriptions share: GUIDs, type information and vendor.
template <typename T>
void EndpointFields(const DiscoveryState *ds, const dds_builtintopic_endpoint_t &ep, T &out) {
  const uint8_t *g = ep.key.v;
  out.key[0] = (uint32_t{g[12]} << 24) | (uint32_t{g[13]} << 16) | (uint32_t{g[14]} << 8) | uint32_t{g[15]};
  std::memcpy(out.participant_key, ep.participant_key.v, sizeof out.participant_key);
  const dds_typeinfo_t *typeinfo = nullptr;
  out.has_type_information =
      ep.qos != nullptr &&
      dds_builtintopic_get_endpoint_type_info(const_cast<dds_builtintopic_endpoint_t *>(&ep), &typeinfo) ==
          DDS_RETCODE_OK &&
      typeinfo != nullptr;
  // Most vendors begin their GUID prefixes with their vendor id: the answer when the
  // participant's own announcement is not at hand.
  if (!qdds_peer_vendor(ds->domain, ep.participant_key.v, out.vendor_id)) {
    std::memcpy(out.vendor_id, ep.participant_key.v, 2);
  }
}

int16_t OfferedRepresentation(const dds_qos_t *qos) {
  uint32_t n = 0;
  dds_data_representation_id_t *values = nullptr;
  int16_t rep = dds_XCDR_DATA_REPRESENTATION;
  if (qos != nullptr && dds_qget_data_representation(qos, &n, &values) && n > 0 && values != nullptr) rep = values[0];
  dds_free(values);
  return rep;
}

dds_SampleInfo InfoFromCyclone(const dds_builtintopic_endpoint_t &ep, const dds_sample_info_t &si) {
  dds_SampleInfo info{};
  info.sample_state = 2;  // not read
  info.view_state = si.view_state == DDS_VST_NEW ? 1u : 2u;
  info.instance_state = si.instance_state == DDS_IST_ALIVE ? 1u : si.instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? 2u : 4u;
  const int64_t ts = si.source_timestamp < 0 ? 0 : si.source_timestamp;
  info.source_timestamp.sec = static_cast<int32_t>(ts / 1000000000);
  info.source_timestamp.nanosec = static_cast<uint32_t>(ts % 1000000000);
  std::memcpy(info.instance_handle.value, ep.key.v, 16);  // the endpoint's GUID
  info.valid_data = si.valid_data;
  return info;
}

// Takes what a built-in reader of Cyclone holds, at most kTakeMax, and gives each sample to
// handle(endpoint, info). The number taken.
template <typename Handle>
int TakeEndpoints(dds_entity_t reader, Handle handle) {
  void *samples[kTakeMax] = {};
  dds_sample_info_t infos[kTakeMax];
  const dds_return_t n = dds_take(reader, samples, infos, kTakeMax, kTakeMax);
  if (n <= 0) return 0;
  for (int i = 0; i < n; i++) {
    try {
      handle(*static_cast<const dds_builtintopic_endpoint_t *>(samples[i]), infos[i]);
    } catch (...) {
      // Out of memory: this sample is not delivered.
    }
  }
  dds_return_loan(reader, samples, n);
  return n;
}

std::string Name(const char *s) { return s != nullptr ? std::string(s) : std::string(); }

// ---- type lookup

bool Stopping(void *arg) { return static_cast<DiscoveryState *>(arg)->stopping.load(); }

// Fetches the job's type from the writer's participant; empty when it cannot be had in time.
std::string LookUpMetastring(DiscoveryState *ds, const LookupJob &job) {
  const int64_t timeout = ds->participant->type_lookup_timeout.load();
  const dds_time_t now = dds_time();
  const dds_time_t deadline = timeout == DDS_INFINITY || timeout >= DDS_NEVER - now ? DDS_NEVER : now + timeout;
  char *metastring = qdds_metastring_from_typeid(ds->participant->cyclone, reinterpret_cast<const dds_typeid_t *>(&job.id),
                                                 deadline, Stopping, ds);
  if (metastring == nullptr) return std::string();
  std::string text(metastring);
  std::free(metastring);
  return text;
}

// Ends a lookup: keeps the type, and queues the second delivery of the writers that waited for
// it. True when publications were queued.
bool FinishLookupLocked(DiscoveryState *ds, const LookupJob &job, std::string metastring) {
  std::vector<WaitingWriter> writers;
  auto w = ds->waiting.find(job.key);
  if (w != ds->waiting.end()) {
    writers.swap(w->second);
    ds->waiting.erase(w);
  }
  if (metastring.empty()) {
    ds->failed[job.key] = std::chrono::steady_clock::now() + kRetryFailedTypeAfter;
    return false;
  }
  ds->resolved.insert(job.key);
  ds->failed.erase(job.key);
  std::vector<std::string> &list = ds->delivered[job.type_name];
  if (std::find(list.begin(), list.end(), metastring) == list.end()) list.push_back(std::move(metastring));
  // The type support is available from here on: only now do the writers go out again.
  bool queued = false;
  for (WaitingWriter &writer : writers) {
    Delivery d{NewBlock(writer.data, writer.topic_name, writer.type_name, writer.partitions), writer.info};
    if (d.data == nullptr) continue;
    d.info.view_state = 2;  // not new: the writer was delivered before
    try {
      ds->publications_ready.push_back(d);
      queued = true;
    } catch (...) {
      std::free(d.data);
    }
  }
  ds->redelivered = ds->redelivered || queued;
  return queued;
}

// A thread of the lookup pool. It is counted idle from its creation until it takes a job, and
// again between jobs.
void LookupWorker(DiscoveryState *ds) {
  std::unique_lock<std::mutex> lock(ds->mutex);
  for (bool first = true;; first = false) {
    if (!first) ++ds->idle_lookup_threads;
    ds->lookup_wanted.wait(lock, [ds] { return ds->stop || !ds->lookups.empty(); });
    --ds->idle_lookup_threads;
    if (ds->stop) return;
    const LookupJob job = std::move(ds->lookups.front());
    ds->lookups.pop_front();
    lock.unlock();
    std::string metastring;
    try {
      metastring = LookUpMetastring(ds, job);
    } catch (...) {
      // Out of memory: as a failed lookup.
    }
    lock.lock();
    if (ds->stop) return;
    bool queued = false;
    try {
      queued = FinishLookupLocked(ds, job, std::move(metastring));
    } catch (...) {
      ds->waiting.erase(job.key);  // no second delivery; the first one went out
    }
    if (queued) {
      lock.unlock();
      dds_set_guardcondition(ds->wakeup, true);
      lock.lock();
    }
  }
}

// A writer that offers type information: its type is looked up unless it is known, being looked
// up (then the writer waits with the others) or failed lately.
void ScheduleLookupLocked(DiscoveryState *ds, const dds_typeinfo_t *typeinfo, const WaitingWriter &writer) {
  const auto *id = reinterpret_cast<const DDS_XTypes_TypeIdentifier *>(ddsi_typeinfo_complete_typeid(typeinfo));
  if (id == nullptr || id->_d != DDS_XTypes_EK_COMPLETE) return;
  ddsi_typeid_str buf;
  const std::string key = writer.type_name + '\n' + ddsi_make_typeid_str(&buf, reinterpret_cast<const dds_typeid_t *>(id));
  if (ds->resolved.count(key) != 0) return;
  auto w = ds->waiting.find(key);
  if (w != ds->waiting.end()) {
    // Announced again while waiting: only its latest announcement goes out again.
    auto same = std::find_if(w->second.begin(), w->second.end(), [&writer](const WaitingWriter &o) {
      return std::memcmp(o.info.instance_handle.value, writer.info.instance_handle.value, 16) == 0;
    });
    if (same != w->second.end()) *same = writer;
    else w->second.push_back(writer);
    return;
  }
  auto f = ds->failed.find(key);
  if (f != ds->failed.end() && std::chrono::steady_clock::now() < f->second) return;
  LookupJob job{key, writer.type_name, *id};
  ds->waiting[key].push_back(writer);
  try {
    ds->held.push_back(job);
  } catch (...) {
    ds->waiting.erase(key);
    throw;
  }
}

// Hands the lookups of the batch just delivered to the lookup threads. Held until then, a
// lookup never answers before the listener has had the writer's first delivery.
void ReleaseLookups(DiscoveryState *ds) {
  std::lock_guard<std::mutex> lock(ds->mutex);
  if (ds->held.empty()) return;
  while (!ds->held.empty()) {
    try {
      ds->lookups.push_back(std::move(ds->held.front()));
    } catch (...) {
      ds->waiting.erase(ds->held.front().key);  // delivered once, not looked up
    }
    ds->held.pop_front();
  }
  while (ds->lookups.size() > ds->idle_lookup_threads && ds->lookup_threads.size() < kLookupThreads) {
    try {
      ds->lookup_threads.emplace_back(LookupWorker, ds);
      ++ds->idle_lookup_threads;  // counted as idle until it takes a job (it counts itself then)
    } catch (...) {
      break;  // no thread now: the lookups wait for those there are
    }
  }
  ds->lookup_wanted.notify_all();
}

// A writer that left is not delivered again.
void ForgetWaitingLocked(DiscoveryState *ds, const dds_SampleInfo &info) {
  for (auto &entry : ds->waiting) {
    std::vector<WaitingWriter> &writers = entry.second;
    writers.erase(std::remove_if(writers.begin(), writers.end(),
                                 [&info](const WaitingWriter &o) {
                                   return std::memcmp(o.info.instance_handle.value, info.instance_handle.value, 16) == 0;
                                 }),
                  writers.end());
  }
}

// ---- the discovery thread

bool OwnEndpoint(const DiscoveryState *ds, const dds_builtintopic_endpoint_t &ep) {
  return std::memcmp(ep.participant_key.v, ds->own_prefix, sizeof ds->own_prefix) == 0;
}

void HandlePublication(DiscoveryState *ds, const dds_builtintopic_endpoint_t &ep, const dds_sample_info_t &si) {
  if (OwnEndpoint(ds, ep)) return;
  WaitingWriter writer{};
  EndpointFields(ds, ep, writer.data);
  PublicationQosFromCyclone(si.valid_data ? ep.qos : nullptr, &writer.data);
  writer.data.data_representation = OfferedRepresentation(si.valid_data ? ep.qos : nullptr);
  writer.topic_name = Name(ep.topic_name);
  writer.type_name = Name(ep.type_name);
  writer.partitions = Partitions(si.valid_data ? ep.qos : nullptr);
  writer.info = InfoFromCyclone(ep, si);
  const dds_typeinfo_t *typeinfo = nullptr;
  if (si.valid_data && writer.data.has_type_information) {
    dds_builtintopic_get_endpoint_type_info(const_cast<dds_builtintopic_endpoint_t *>(&ep), &typeinfo);
  }
  Delivery d{NewBlock(writer.data, writer.topic_name, writer.type_name, writer.partitions), writer.info};
  if (d.data == nullptr) return;
  std::lock_guard<std::mutex> lock(ds->mutex);
  try {
    ds->publications_ready.push_back(d);
  } catch (...) {
    std::free(d.data);
    return;
  }
  // Queued after the first delivery, so that the second one cannot overtake it.
  if (typeinfo != nullptr) ScheduleLookupLocked(ds, typeinfo, writer);
  if (!si.valid_data) ForgetWaitingLocked(ds, writer.info);
}

void HandleSubscription(DiscoveryState *ds, const dds_builtintopic_endpoint_t &ep, const dds_sample_info_t &si) {
  if (OwnEndpoint(ds, ep)) return;
  dds_SubscriptionBuiltinTopicData s{};
  EndpointFields(ds, ep, s);
  // What a reader's QoS says when it says nothing.
  s.durability.kind = dds_VOLATILE_DURABILITY_QOS;
  s.reliability = dds_ReliabilityQosPolicy{dds_BEST_EFFORT_RELIABILITY_QOS, dds_Duration_t{0, 100000000}};
  dds_durability_kind_t dk;
  dds_reliability_kind_t rk;
  dds_duration_t blocking;
  if (si.valid_data && ep.qos != nullptr) {
    if (dds_qget_durability(ep.qos, &dk)) s.durability.kind = static_cast<dds_DurabilityQosPolicyKind>(dk);
    if (dds_qget_reliability(ep.qos, &rk, &blocking)) {
      s.reliability.kind = rk == DDS_RELIABILITY_RELIABLE ? dds_RELIABLE_RELIABILITY_QOS : dds_BEST_EFFORT_RELIABILITY_QOS;
      s.reliability.max_blocking_time = FromCycloneDuration(blocking);
    }
  }
  Delivery d{NewBlock(s, Name(ep.topic_name), Name(ep.type_name), Partitions(si.valid_data ? ep.qos : nullptr)),
             InfoFromCyclone(ep, si)};
  if (d.data == nullptr) return;
  std::lock_guard<std::mutex> lock(ds->mutex);
  try {
    ds->subscriptions_ready.push_back(d);
  } catch (...) {
    std::free(d.data);
  }
}

void RunKicks(DiscoveryState *ds) {
  std::unique_lock<std::mutex> lock(ds->mutex);
  while (!ds->kicks.empty() && !ds->stop) {
    dds_DataReader *rd = ds->kicks.front();
    ds->kicks.pop_front();
    ds->kicking = rd;
    lock.unlock();
    DispatchDataAvailable(rd);
    lock.lock();
    ds->kicking = nullptr;
    ds->kick_done.notify_all();
  }
}

void Worker(DiscoveryState *ds) {
  for (;;) {
    dds_waitset_wait(ds->waitset, nullptr, 0, DDS_MSECS(500));
    bool fired = false;
    dds_take_guardcondition(ds->wakeup, &fired);
    bool publications;
    {
      std::lock_guard<std::mutex> lock(ds->mutex);
      if (ds->stop) return;
      publications = ds->redelivered;
      ds->redelivered = false;
    }
    for (;;) {
      publications = TakeEndpoints(ds->publications, [ds](const dds_builtintopic_endpoint_t &ep,
                                                          const dds_sample_info_t &si) {
                       HandlePublication(ds, ep, si);
                     }) > 0 ||
                     publications;
      const bool subscriptions =
          TakeEndpoints(ds->subscriptions, [ds](const dds_builtintopic_endpoint_t &ep, const dds_sample_info_t &si) {
            HandleSubscription(ds, ep, si);
          }) > 0;
      if (!publications && !subscriptions) break;
      if (publications) DispatchDataAvailable(ds->participant->builtin_publications);
      if (subscriptions) DispatchDataAvailable(ds->participant->builtin_subscriptions);
      ReleaseLookups(ds);
      publications = false;
    }
    RunKicks(ds);
  }
}

// The discovery state of the reader's participant; null while the participant is not enabled.
DiscoveryState *StateOf(dds_DataReader *rd) {
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  dds_DomainParticipant *pp = rd->subscriber ? rd->subscriber->participant : nullptr;
  return pp ? pp->discovery : nullptr;
}

std::deque<Delivery> &ReadyLocked(DiscoveryState *ds, dds_DataReader *rd) {
  return rd->subscriptions ? ds->subscriptions_ready : ds->publications_ready;
}

void AttachSubscriptions(DiscoveryState *ds) {
  {
    std::lock_guard<std::mutex> lock(ds->mutex);
    if (ds->subscriptions_attached || ds->stop) return;
    if (dds_waitset_attach(ds->waitset, ds->subscriptions_condition, 0) < 0) return;
    ds->subscriptions_attached = true;
  }
  dds_set_guardcondition(ds->wakeup, true);
}

}  // namespace

bool StartDiscovery(dds_DomainParticipant *pp) {
  // On failure the Cyclone entities made here go with the participant.
  std::unique_ptr<DiscoveryState> ds;
  try {
    ds = std::make_unique<DiscoveryState>();
  } catch (...) {
    return false;
  }
  ds->participant = pp;
  dds_guid_t own;
  if (dds_get_guid(pp->cyclone, &own) != DDS_RETCODE_OK) return false;
  std::memcpy(ds->own_prefix, own.v, sizeof ds->own_prefix);
  ds->domain = qdds_domain_of(pp->cyclone);  // without it, vendors come from GUID prefixes
  ds->publications = dds_create_reader(pp->cyclone, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr);
  ds->subscriptions = dds_create_reader(pp->cyclone, DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, nullptr, nullptr);
  ds->waitset = dds_create_waitset(pp->cyclone);
  ds->wakeup = dds_create_guardcondition(pp->cyclone);
  if (ds->publications < 0 || ds->subscriptions < 0 || ds->waitset < 0 || ds->wakeup < 0) return false;
  const dds_entity_t publications_condition = dds_create_readcondition(ds->publications, DDS_ANY_STATE);
  ds->subscriptions_condition = dds_create_readcondition(ds->subscriptions, DDS_ANY_STATE);
  if (publications_condition < 0 || ds->subscriptions_condition < 0 ||
      dds_waitset_attach(ds->waitset, publications_condition, 0) < 0 ||
      dds_waitset_attach(ds->waitset, ds->wakeup, 0) < 0) {
    return false;
  }
  if (pp->builtin_subscriptions->in_use) AttachSubscriptions(ds.get());
  pp->discovery = ds.get();
  try {
    ds->worker = std::thread(Worker, ds.get());
  } catch (...) {
    pp->discovery = nullptr;
    return false;
  }
  ds.release();
  return true;
}

void StopDiscovery(dds_DomainParticipant *pp) {
  DiscoveryState *ds = pp->discovery;
  if (ds == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(ds->mutex);
    ds->stop = true;
  }
  ds->stopping = true;
  ds->lookup_wanted.notify_all();
  dds_set_guardcondition(ds->wakeup, true);
  if (ds->worker.joinable()) {
    if (ds->worker.get_id() == std::this_thread::get_id()) ds->worker.detach();
    else ds->worker.join();
  }
  // A lookup sees the stop within its polling period; none outlives the participant's Cyclone
  // entity, which a lookup holds while it waits.
  for (std::thread &t : ds->lookup_threads) t.join();
  {
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    pp->discovery = nullptr;
  }
  for (Delivery &d : ds->publications_ready) std::free(d.data);
  for (Delivery &d : ds->subscriptions_ready) std::free(d.data);
  delete ds;
}

void UseBuiltinReader(dds_DataReader *rd) {
  if (!rd->subscriptions || rd->in_use.exchange(true)) return;
  if (DiscoveryState *ds = StateOf(rd)) AttachSubscriptions(ds);
}

bool BuiltinHasSamples(dds_DataReader *rd) {
  DiscoveryState *ds = StateOf(rd);
  if (ds == nullptr) return false;
  std::lock_guard<std::mutex> lock(ds->mutex);
  return !ReadyLocked(ds, rd).empty();
}

dds_ReturnCode_t BuiltinTake(dds_DataReader *rd, dds_DataSeq *data, dds_SampleInfoSeq *infos, int32_t max_samples) {
  if (data == nullptr || infos == nullptr || max_samples < dds_LENGTH_UNLIMITED) return dds_RETCODE_BAD_PARAMETER;
  if (data->loaner != nullptr) return dds_RETCODE_PRECONDITION_NOT_MET;
  DiscoveryState *ds = StateOf(rd);
  if (ds == nullptr) return dds_RETCODE_NO_DATA;
  std::lock_guard<std::mutex> lock(ds->mutex);
  std::deque<Delivery> &ready = ReadyLocked(ds, rd);
  size_t n = ready.size();
  if (max_samples != dds_LENGTH_UNLIMITED && n > static_cast<size_t>(max_samples)) n = static_cast<size_t>(max_samples);
  if (n == 0) {
    rd->drained = true;
    return dds_RETCODE_NO_DATA;
  }
  try {
    data->items.reserve(n);
    data->builtin.reserve(n);
    infos->items.reserve(n);
  } catch (...) {
    return dds_RETCODE_OUT_OF_RESOURCES;
  }
  data->items.clear();
  data->builtin.clear();
  infos->items.clear();
  for (size_t i = 0; i < n; i++) {
    Delivery d = ready.front();
    ready.pop_front();
    data->items.push_back(d.data);
    data->builtin.push_back(d.data);
    infos->items.push_back(d.info);
  }
  rd->drained = ready.empty();
  data->loaner = rd;
  rd->takes.fetch_add(1);
  return dds_RETCODE_OK;
}

dds_ReturnCode_t BuiltinReturnLoan(dds_DataReader *rd, dds_DataSeq *data, dds_SampleInfoSeq *infos) {
  (void)rd;
  for (void *p : data->builtin) std::free(p);
  data->builtin.clear();
  data->items.clear();
  data->loaner = nullptr;
  if (infos != nullptr) infos->items.clear();
  return dds_RETCODE_OK;
}

std::vector<std::string> DeliveredTypes(dds_DomainParticipant *pp, const std::string &type_name) {
  std::lock_guard<std::recursive_mutex> tree(TreeMutex());
  DiscoveryState *ds = pp->discovery;
  if (ds == nullptr) return {};
  std::lock_guard<std::mutex> lock(ds->mutex);
  auto it = ds->delivered.find(type_name);
  return it == ds->delivered.end() ? std::vector<std::string>() : it->second;
}

void KickReader(dds_DataReader *rd) {
  DiscoveryState *ds = StateOf(rd);
  if (ds == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(ds->mutex);
    if (ds->stop || std::find(ds->kicks.begin(), ds->kicks.end(), rd) != ds->kicks.end()) return;
    try {
      ds->kicks.push_back(rd);
    } catch (...) {
      return;
    }
  }
  dds_set_guardcondition(ds->wakeup, true);
}

void ForgetReader(dds_DataReader *rd) {
  DiscoveryState *ds = StateOf(rd);
  if (ds == nullptr) return;
  std::unique_lock<std::mutex> lock(ds->mutex);
  ds->kicks.erase(std::remove(ds->kicks.begin(), ds->kicks.end(), rd), ds->kicks.end());
  if (ds->worker.get_id() == std::this_thread::get_id()) return;
  ds->kick_done.wait(lock, [ds, rd] { return ds->kicking != rd; });
}

}  // namespace qdds
