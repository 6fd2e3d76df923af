// Built-in publications: a thread per enabled participant takes Cyclone's publication
// discovery samples, resolves each writer's type (type lookup blocks on the network, so it
// never runs on a Cyclone thread), and only then hands the publication to the built-in reader
// "dds_BuiltinPublications" and its listener. The same thread runs callbacks that no arrival
// would trigger (see KickReader).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "entity.h"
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

// How long one type object fetch may take before a writer is delivered without its type.
constexpr dds_duration_t kTypeLookupTimeout = DDS_SECS(3);
// After a type could not be had, further writers of it go out at once for this long: a peer
// that offers type information but answers no type lookup must not hold up discovery per writer.
constexpr std::chrono::seconds kRetryFailedTypeAfter{30};

struct Publication {
  dds_PublicationBuiltinTopicData *data;  // malloc'ed
  dds_SampleInfo info;
};

}  // namespace

struct DiscoveryState {
  dds_DomainParticipant *participant = nullptr;
  dds_entity_t reader = 0;      // Cyclone's built-in publications reader
  dds_entity_t waitset = 0;
  dds_entity_t wakeup = 0;      // guard condition: stop or a kick
  std::thread worker;

  std::mutex mutex;  // guards everything below
  std::condition_variable kick_done;
  bool stop = false;
  std::deque<Publication> ready;                                 // for the built-in reader
  std::map<std::string, std::vector<std::string>> delivered;     // type name -> metastrings
  std::set<std::string> resolved;                                // type name + complete type id
  std::map<std::string, std::chrono::steady_clock::time_point> failed;  // same key: retry after
  std::deque<dds_DataReader *> kicks;
  dds_DataReader *kicking = nullptr;                             // whose callback runs for a kick
};

namespace qdds {

namespace {

std::string TypeKey(const char *type_name, const dds_typeinfo_t *typeinfo) {
  const dds_typeid_t *id = ddsi_typeinfo_complete_typeid(typeinfo);
  if (id == nullptr) return std::string();
  ddsi_typeid_str buf;
  return std::string(type_name) + '\n' + ddsi_make_typeid_str(&buf, id);
}

// Whether a type must be fetched: it was not resolved before, and no fetch of it failed within
// the retry period.
bool NeedsLookup(DiscoveryState *ds, const std::string &key) {
  std::lock_guard<std::mutex> lock(ds->mutex);
  if (ds->resolved.count(key) != 0) return false;
  auto f = ds->failed.find(key);
  return f == ds->failed.end() || std::chrono::steady_clock::now() >= f->second;
}

// The metastring of the type, fetched from the writer's participant by type lookup; empty when
// it cannot be had. Blocks on the network for up to kTypeLookupTimeout per type object.
std::string LookUpMetastring(DiscoveryState *ds, const dds_typeinfo_t *typeinfo) {
  char *metastring = qdds_metastring_from_typeinfo(ds->participant->cyclone, typeinfo, kTypeLookupTimeout);
  if (metastring == nullptr) return std::string();
  std::string text(metastring);
  std::free(metastring);
  return text;
}

void RememberFailureLocked(DiscoveryState *ds, const std::string &key) {
  ds->failed[key] = std::chrono::steady_clock::now() + kRetryFailedTypeAfter;
}

// Keeps the metastring for lookup_delivered_types, once per distinct text of a type name.
void RememberDeliveredLocked(DiscoveryState *ds, const std::string &key, const char *type_name, std::string metastring) {
  ds->resolved.insert(key);
  ds->failed.erase(key);
  std::vector<std::string> &list = ds->delivered[type_name];
  if (std::find(list.begin(), list.end(), metastring) == list.end()) list.push_back(std::move(metastring));
}

// Resolves the type of a discovered writer unless the same type was resolved before. Never throws.
void ResolveType(DiscoveryState *ds, dds_builtintopic_endpoint_t *ep) {
  const dds_typeinfo_t *typeinfo = nullptr;
  if (dds_builtintopic_get_endpoint_type_info(ep, &typeinfo) != DDS_RETCODE_OK || typeinfo == nullptr) return;
  if (ep->type_name == nullptr) return;
  try {
    const std::string key = TypeKey(ep->type_name, typeinfo);
    if (key.empty() || !NeedsLookup(ds, key)) return;
    std::string metastring = LookUpMetastring(ds, typeinfo);
    std::lock_guard<std::mutex> lock(ds->mutex);
    if (metastring.empty()) {
      RememberFailureLocked(ds, key);
    } else {
      RememberDeliveredLocked(ds, key, ep->type_name, std::move(metastring));
    }
  } catch (...) {
    // Out of memory: the writer goes out without its type.
  }
}

dds_PublicationBuiltinTopicData *ToPublication(const dds_builtintopic_endpoint_t *ep) {
  auto *p = static_cast<dds_PublicationBuiltinTopicData *>(std::calloc(1, sizeof(dds_PublicationBuiltinTopicData)));
  if (p == nullptr) return nullptr;
  const uint8_t *g = ep->key.v;
  p->key[0] = (uint32_t{g[12]} << 24) | (uint32_t{g[13]} << 16) | (uint32_t{g[14]} << 8) | uint32_t{g[15]};
  std::memcpy(p->participant_key, ep->participant_key.v, sizeof p->participant_key);
  if (ep->topic_name) std::strncpy(p->topic_name, ep->topic_name, sizeof p->topic_name - 1);
  if (ep->type_name) std::strncpy(p->type_name, ep->type_name, sizeof p->type_name - 1);
  PublicationQosFromCyclone(ep->qos, p);
  return p;
}

dds_SampleInfo PublicationInfo(const dds_builtintopic_endpoint_t *ep, const dds_sample_info_t &si) {
  dds_SampleInfo info{};
  info.sample_state = 2;  // not read
  info.view_state = si.view_state == DDS_VST_NEW ? 1u : 2u;
  info.instance_state = si.instance_state == DDS_IST_ALIVE ? 1u : si.instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? 2u : 4u;
  const int64_t ts = si.source_timestamp < 0 ? 0 : si.source_timestamp;
  info.source_timestamp.sec = static_cast<int32_t>(ts / 1000000000);
  info.source_timestamp.nanosec = static_cast<uint32_t>(ts % 1000000000);
  std::memcpy(info.instance_handle.value, ep->key.v, 16);  // the writer's GUID
  info.valid_data = si.valid_data;
  return info;
}

// The publication samples of what Cyclone discovered, each writer's type resolved first. A
// sample that memory cannot hold is dropped.
std::vector<Publication> ToPublications(DiscoveryState *ds, void *const *samples, const dds_sample_info_t *infos,
                                        int n) {
  std::vector<Publication> out;
  for (int i = 0; i < n; i++) {
    auto *ep = static_cast<dds_builtintopic_endpoint_t *>(samples[i]);
    if (infos[i].valid_data) ResolveType(ds, ep);
    Publication pub{ToPublication(ep), PublicationInfo(ep, infos[i])};
    if (pub.data == nullptr) continue;
    try {
      out.push_back(pub);
    } catch (...) {
      std::free(pub.data);
    }
  }
  return out;
}

// Hands the publications to the built-in reader's queue. True when some were queued.
bool QueueForBuiltinReader(DiscoveryState *ds, const std::vector<Publication> &publications) {
  std::lock_guard<std::mutex> lock(ds->mutex);
  bool queued = false;
  for (const Publication &p : publications) {
    try {
      ds->ready.push_back(p);
      queued = true;
    } catch (...) {
      std::free(p.data);
    }
  }
  return queued;
}

// Takes what Cyclone discovered, resolves types, queues the publications. True when some
// were queued.
bool TakeDiscovered(DiscoveryState *ds) {
  constexpr int kMax = 16;
  void *samples[kMax] = {};
  dds_sample_info_t infos[kMax];
  const dds_return_t n = dds_take(ds->reader, samples, infos, kMax, kMax);
  if (n <= 0) return false;
  std::vector<Publication> publications = ToPublications(ds, samples, infos, n);
  dds_return_loan(ds->reader, samples, n);
  return QueueForBuiltinReader(ds, publications);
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
    {
      std::lock_guard<std::mutex> lock(ds->mutex);
      if (ds->stop) return;
    }
    while (TakeDiscovered(ds)) DispatchDataAvailable(ds->participant->builtin_publications);
    RunKicks(ds);
  }
}

// The discovery state of the reader's participant; null while the participant is not enabled.
DiscoveryState *StateOf(dds_DataReader *rd) {
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  dds_DomainParticipant *pp = rd->subscriber ? rd->subscriber->participant : nullptr;
  return pp ? pp->discovery : nullptr;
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
  ds->reader = dds_create_reader(pp->cyclone, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr);
  ds->waitset = dds_create_waitset(pp->cyclone);
  ds->wakeup = dds_create_guardcondition(pp->cyclone);
  dds_entity_t cond = ds->reader > 0 ? dds_create_readcondition(ds->reader, DDS_ANY_STATE) : -1;
  if (ds->reader < 0 || ds->waitset < 0 || ds->wakeup < 0 || cond < 0 || dds_waitset_attach(ds->waitset, cond, 0) < 0 ||
      dds_waitset_attach(ds->waitset, ds->wakeup, 0) < 0) {
    return false;
  }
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
  dds_set_guardcondition(ds->wakeup, true);
  if (ds->worker.joinable()) {
    if (ds->worker.get_id() == std::this_thread::get_id()) ds->worker.detach();
    else ds->worker.join();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    pp->discovery = nullptr;
  }
  for (Publication &p : ds->ready) std::free(p.data);
  delete ds;
}

bool BuiltinHasSamples(dds_DataReader *rd) {
  DiscoveryState *ds = StateOf(rd);
  if (ds == nullptr) return false;
  std::lock_guard<std::mutex> lock(ds->mutex);
  return !ds->ready.empty();
}

dds_ReturnCode_t BuiltinTake(dds_DataReader *rd, dds_DataSeq *data, dds_SampleInfoSeq *infos, int32_t max_samples) {
  if (data == nullptr || infos == nullptr || max_samples < dds_LENGTH_UNLIMITED) return dds_RETCODE_BAD_PARAMETER;
  if (data->loaner != nullptr) return dds_RETCODE_PRECONDITION_NOT_MET;
  DiscoveryState *ds = StateOf(rd);
  if (ds == nullptr) return dds_RETCODE_NO_DATA;
  std::lock_guard<std::mutex> lock(ds->mutex);
  size_t n = ds->ready.size();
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
    Publication p = ds->ready.front();
    ds->ready.pop_front();
    data->items.push_back(p.data);
    data->builtin.push_back(p.data);
    infos->items.push_back(p.info);
  }
  rd->drained = ds->ready.empty();
  data->loaner = rd;
  rd->takes.fetch_add(1);
  return dds_RETCODE_OK;
}

dds_ReturnCode_t BuiltinReturnLoan(dds_DataReader *rd, dds_DataSeq *data, dds_SampleInfoSeq *infos) {
  (void)rd;
  for (dds_PublicationBuiltinTopicData *p : data->builtin) std::free(p);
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
