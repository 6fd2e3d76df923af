// The entity tree: factory, participants, publishers, subscribers, topics, readers and
// writers, with deferred enabling. Cyclone entities are made when our entity is enabled, so a
// disabled entity is silent on the network.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "entity.h"
#include "qos_convert.h"
#include "raw_type.h"
#include "sequences.h"

// Keeps the C API's entity handles in a tree and gives each a Cyclone DDS counterpart when it is
// enabled. A create call copies the QoS, links the object into its parent's list under the tree
// lock and, if autoenable and the parent's state allow, runs an Enable*Locked function; enabling a
// parent goes on to its children. Topics differ: their Cyclone side waits for the first enabled
// reader or writer. Deletion first detaches an object under the lock, then tears it down children
// first. Cyclone domains are counted per id, so the last participant to go closes the domain made
// for it.
struct _dds_DomainParticipantFactory {
  std::mutex mutex;  // guards qos
  // Autoenable starts on, so a participant is enabled as it is created unless the factory QoS was
  // changed before.
  dds_DomainParticipantFactoryQos qos{{true}};
};

namespace qdds {

// Recursive because locked paths nest: when enabling fails, create_participant still holds the
// lock as it calls delete_participant, which locks again.
std::recursive_mutex &TreeMutex() {
  static std::recursive_mutex *m = new std::recursive_mutex();  // outlives every static destructor
  return *m;
}

namespace {

// Removes the pointer and keeps the order of the rest. The object itself is not deleted, and an
// item that is not in the list changes nothing.
template <typename T>
void Erase(std::vector<T *> &v, T *item) {
  v.erase(std::remove(v.begin(), v.end(), item), v.end());
}

template <typename T>
bool Contains(const std::vector<T *> &v, T *item) {
  return std::find(v.begin(), v.end(), item) != v.end();
}

// What this library asks of a Cyclone domain besides the user's configuration: a socket
// receive buffer of up to 8 MiB (the kernel grants what its limit allows). Cyclone's default
// of 1 MiB holds about one sample of a megabyte, so a best-effort stream of large samples loses
// fragments whenever the receive thread waits a few milliseconds for a core. The user's
// configuration (CYCLONEDDS_URI) is read after it, so a value set there wins.
constexpr char kDomainDefaults[] =
    "<CycloneDDS><Domain id=\"any\"><Internal><SocketReceiveBufferSize max=\"8MB\"/></Internal></Domain></CycloneDDS>";

// One entry per domain id in use. A handle of 0 means that dds_create_domain gave none, as when
// the domain existed already; ReleaseDomainLocked then leaves the domain alone.
struct DomainUse {
  dds_entity_t handle = 0;  // the domain if this library made it
  int participants = 0;     // enabled participants of this library in it
};

// Allocated once and not freed, like the tree mutex, so participants deleted during static
// destruction still find it.
std::map<dds_DomainId_t, DomainUse> &Domains() {
  static auto *domains = new std::map<dds_DomainId_t, DomainUse>();  // guarded by the tree lock
  return *domains;
}

// Before the first participant of a domain: makes the Cyclone domain with the configuration
// above. A domain that exists already (made by Cyclone for a participant created outside this
// library) is used as it is. False when memory runs out; the count is then as it was.
bool AcquireDomainLocked(dds_DomainId_t domain_id) {
  try {
    // Creates the entry if it is new. If building the configuration string throws, the entry stays
    // with a count of 0, and the next call tries to make the domain again.
    DomainUse &use = Domains()[domain_id];
    if (use.participants == 0) {
      std::string config = kDomainDefaults;
      const char *uri = std::getenv("CYCLONEDDS_URI");
      if (uri != nullptr && *uri != '\0') {
        // Cyclone reads a comma-separated list of configurations from left to right, so the user's
        // text must come second to override the defaults.
        config += ',';
        config += uri;
      }
      dds_entity_t domain = dds_create_domain(static_cast<dds_domainid_t>(domain_id), config.c_str());
      // A negative result is not reported from here: the handle stays 0, the participant is still
      // counted, and dds_create_participant decides whether the domain can be used.
      if (domain > 0) use.handle = domain;
    }
    ++use.participants;
    return true;
  } catch (...) {
    return false;
  }
}

// After the last participant of this library in a domain is gone: deletes the domain if this
// library made it and nothing else lives in it, so its sockets and threads go too.
void ReleaseDomainLocked(dds_DomainId_t domain_id) {
  // Each successful AcquireDomainLocked needs exactly one call of this. With two participants the
  // first release takes the count from 2 to 1 and returns; the second takes it to 0 and goes on to
  // the domain.
  auto it = Domains().find(domain_id);
  if (it == Domains().end() || --it->second.participants > 0) return;
  // With a null array and size 0, dds_get_children just returns the number of children.
  // Participants made directly with Cyclone count here too, and deleting the domain would take
  // them along.
  if (it->second.handle > 0 && dds_get_children(it->second.handle, nullptr, 0) == 0) dds_delete(it->second.handle);
  // The entry goes even if the domain stays, so the next AcquireDomainLocked starts afresh and
  // reads CYCLONEDDS_URI again.
  Domains().erase(it);
}

// Called on a Cyclone thread. The argument is the reader given to dds_create_listener, so it must
// outlive the Cyclone reader; DestroyReader keeps to that by deleting the Cyclone side first.
void OnCycloneDataAvailable(dds_entity_t reader, void *arg) {
  (void)reader;
  DispatchDataAvailable(static_cast<dds_DataReader *>(arg));
}

// The Cyclone topic behind ours, made on first use. Needs the enabled participant.
dds_ReturnCode_t EnsureCycloneTopicLocked(dds_Topic *topic) {
  // Every reader and writer of the topic shares this one Cyclone topic, so only the first to be
  // enabled gets past this line.
  if (topic->cyclone > 0) return dds_RETCODE_OK;
  dds_DomainParticipant *pp = topic->participant;
  if (pp->cyclone <= 0) return dds_RETCODE_NOT_ENABLED;
  struct ddsi_sertype *st = qdds_raw_sertype_new(topic->type_name.c_str(), topic->type->keyed, topic->type->meta);
  if (st == nullptr) return dds_RETCODE_OUT_OF_RESOURCES;
  dds_qos_t *q = ToCyclone(topic->qos);
  // The sertype goes in by address because Cyclone may swap it for an equal one it already has. On
  // success the call takes over our reference; after a failure it is still ours and has to be
  // dropped.
  dds_entity_t t = dds_create_topic_sertype(pp->cyclone, topic->name.c_str(), &st, q, nullptr, nullptr);
  dds_delete_qos(q);
  if (t < 0) {
    ddsi_sertype_unref(st);
    return FromCyclone(t);
  }
  topic->cyclone = t;
  topic->sertype = st;  // the sertype in use, held by the Cyclone topic
  return dds_RETCODE_OK;
}

// Builds the Cyclone reader and its read condition, and stores them in our reader only when both
// exist. After a failure the reader looks as it did before, so enabling can be tried again. The
// topic may keep its Cyclone side, which the next reader or writer uses.
dds_ReturnCode_t EnableReaderLocked(dds_DataReader *rd) {
  if (rd->enabled) return dds_RETCODE_OK;
  // Built-in readers belong to discovery and get no Cyclone reader here; EnableParticipantLocked
  // sets their flag.
  if (rd->builtin) return dds_RETCODE_OK;
  dds_Subscriber *sub = rd->subscriber;
  // A Cyclone reader needs a Cyclone subscriber as its parent, so enabling has to go from the top
  // down.
  if (!sub->enabled || sub->cyclone <= 0) return dds_RETCODE_PRECONDITION_NOT_MET;
  dds_ReturnCode_t rc = EnsureCycloneTopicLocked(rd->topic);
  if (rc != dds_RETCODE_OK) return rc;
  dds_qos_t *q = ToCyclone(rd->qos);
  if (q == nullptr) return dds_RETCODE_OUT_OF_RESOURCES;
  // A raw reader accepts either representation; the payload says which one it is.
  const dds_data_representation_id_t reps[] = {DDS_DATA_REPRESENTATION_XCDR1, DDS_DATA_REPRESENTATION_XCDR2};
  dds_qset_data_representation(q, 2, reps);
  // The listener is passed to dds_create_reader rather than set afterwards, so no arrival falls
  // between the two. Cyclone copies it, which is why it can be deleted right after the call.
  dds_listener_t *l = dds_create_listener(rd);
  dds_lset_data_available(l, OnCycloneDataAvailable);
  dds_entity_t r = dds_create_reader(sub->cyclone, rd->topic->cyclone, q, l);
  dds_delete_listener(l);
  dds_delete_qos(q);
  if (r < 0) return FromCyclone(r);
  // Matches samples in any state, so it can tell whether the reader still holds something without
  // taking it.
  dds_entity_t cond = dds_create_readcondition(r, DDS_ANY_STATE);
  if (cond < 0) {
    // The handle has not been stored in rd yet, so DestroyReader will not delete it a second time.
    dds_delete(r);
    return FromCyclone(cond);
  }
  rd->cyclone = r;
  rd->read_condition = cond;
  // Set after the two handles: a thread that reads this atomic as true also sees them.
  rd->enabled = true;
  // Samples that arrived before the listener could see them (historical data) are not left.
  if (ReaderHasSamples(rd)) KickReader(rd);
  return dds_RETCODE_OK;
}

// Follows the same course as EnableReaderLocked, but without a listener or condition. The
// publisher must be enabled first, and a failure leaves the writer's own fields unchanged.
dds_ReturnCode_t EnableWriterLocked(dds_DataWriter *wr) {
  if (wr->enabled) return dds_RETCODE_OK;
  dds_Publisher *pub = wr->publisher;
  if (!pub->enabled || pub->cyclone <= 0) return dds_RETCODE_PRECONDITION_NOT_MET;
  dds_ReturnCode_t rc = EnsureCycloneTopicLocked(wr->topic);
  if (rc != dds_RETCODE_OK) return rc;
  dds_qos_t *q = ToCyclone(wr->qos);
  if (q == nullptr) return dds_RETCODE_OUT_OF_RESOURCES;
  // Typed readers of appendable and mutable types accept XCDR2 only.
  const dds_data_representation_id_t rep =
      wr->topic->type->xcdr2 ? DDS_DATA_REPRESENTATION_XCDR2 : DDS_DATA_REPRESENTATION_XCDR1;
  // A writer offers exactly one representation, chosen by its registered type, while a raw reader
  // lists both. With xcdr2 set, samples go out as XCDR2, otherwise as XCDR1.
  dds_qset_data_representation(q, 1, &rep);
  dds_entity_t w = dds_create_writer(pub->cyclone, wr->topic->cyclone, q, nullptr);
  dds_delete_qos(q);
  if (w < 0) return FromCyclone(w);
  wr->cyclone = w;
  // A borrowed pointer with no reference of its own. It stays valid because the Cyclone topic
  // holds the sertype and goes only with the Cyclone participant, after the writers are destroyed.
  wr->sertype = wr->topic->sertype;
  wr->enabled = true;
  return dds_RETCODE_OK;
}

// Makes the Cyclone subscriber if there is none yet, then enables the readers marked for it. On a
// subscriber that is already enabled only the second part runs, which gives readers that failed
// earlier another try.
dds_ReturnCode_t EnableSubscriberLocked(dds_Subscriber *sub) {
  if (!sub->enabled) {
    dds_DomainParticipant *pp = sub->participant;
    if (!pp->enabled || pp->cyclone <= 0) return dds_RETCODE_PRECONDITION_NOT_MET;
    dds_qos_t *q = ToCyclone(sub->qos);
    dds_entity_t s = dds_create_subscriber(pp->cyclone, q, nullptr);
    dds_delete_qos(q);
    if (s < 0) return FromCyclone(s);
    sub->cyclone = s;
    sub->enabled = true;
  }
  for (dds_DataReader *rd : sub->readers) {
    // A reader's failure is dropped here: the subscriber still counts as enabled, the reader stays
    // disabled, and dds_DataReader_enable can report the cause. Readers created with autoenable
    // off are passed over and need that call anyway.
    if (rd->enable_with_parent) EnableReaderLocked(rd);
  }
  return dds_RETCODE_OK;
}

// The writers' counterpart of EnableSubscriberLocked: a repeated call goes over the marked writers
// again, and OK speaks for the publisher alone, not for its writers.
dds_ReturnCode_t EnablePublisherLocked(dds_Publisher *pub) {
  if (!pub->enabled) {
    dds_DomainParticipant *pp = pub->participant;
    if (!pp->enabled || pp->cyclone <= 0) return dds_RETCODE_PRECONDITION_NOT_MET;
    dds_qos_t *q = ToCyclone(pub->qos);
    dds_entity_t p = dds_create_publisher(pp->cyclone, q, nullptr);
    dds_delete_qos(q);
    if (p < 0) return FromCyclone(p);
    pub->cyclone = p;
    pub->enabled = true;
  }
  for (dds_DataWriter *wr : pub->writers) {
    if (wr->enable_with_parent) EnableWriterLocked(wr);
  }
  return dds_RETCODE_OK;
}

// The Enable*Locked functions never throw: a failure is their result, and what they made
// before it is undone.
dds_ReturnCode_t EnableParticipantLocked(dds_DomainParticipant *pp) {
  // The order matters: the domain must be configured before dds_create_participant, which would
  // otherwise make it with Cyclone's own settings, and discovery needs the Cyclone participant.
  // Each failure undoes the earlier steps in reverse.
  if (!pp->enabled) {
    if (!AcquireDomainLocked(pp->domain_id)) return dds_RETCODE_OUT_OF_RESOURCES;
    dds_qos_t *q = ToCyclone(pp->qos);
    dds_entity_t p = dds_create_participant(static_cast<dds_domainid_t>(pp->domain_id), q, nullptr);
    dds_delete_qos(q);
    if (p < 0) {
      ReleaseDomainLocked(pp->domain_id);
      return FromCyclone(p);
    }
    pp->cyclone = p;
    if (!StartDiscovery(pp)) {
      dds_delete(p);
      // Back to 0 because delete_participant takes a positive handle to mean that both the Cyclone
      // participant and the domain count are still held. Otherwise it would release the domain
      // twice.
      pp->cyclone = 0;
      ReleaseDomainLocked(pp->domain_id);
      return dds_RETCODE_ERROR;
    }
    // Must come before the loops below, since the children refuse to be enabled while their
    // participant is not.
    pp->enabled = true;
    pp->builtin_subscriber->enabled = true;
    pp->builtin_publications->enabled = true;
    pp->builtin_subscriptions->enabled = true;
  }
  // Also runs for a participant that is enabled already, so calling enable again retries marked
  // children that failed. Their results are not passed on.
  for (dds_Subscriber *sub : pp->subscribers) {
    if (sub->enable_with_parent) EnableSubscriberLocked(sub);
  }
  for (dds_Publisher *pub : pp->publishers) {
    if (pub->enable_with_parent) EnablePublisherLocked(pub);
  }
  return dds_RETCODE_OK;
}

// Deletion of detached entities, children first. Called without the tree lock: deleting a
// reader waits for its running callback, which may itself create entities.
void DestroyReader(dds_DataReader *rd) {
  // The order shuts out one caller after another: first the discovery thread's runs, then the
  // listener, then Cyclone's own call. Only then can no callback add to the staged samples, so
  // these are released last, just before the object.
  ForgetReader(rd);
  CloseListener(rd);
  if (rd->cyclone > 0) dds_delete(rd->cyclone);  // also waits for Cyclone's listener call
  DropStaged(rd);
  delete rd;
}

void DestroyWriter(dds_DataWriter *wr) {
  // Writers have no listener here, so there is no callback to wait for. A handle of 0 means that
  // the writer was never enabled.
  if (wr->cyclone > 0) dds_delete(wr->cyclone);
  delete wr;
}

void DestroySubscriber(dds_Subscriber *sub) {
  std::vector<dds_DataReader *> readers;
  {
    // The list is emptied under the lock, so a lookup by name no longer finds these readers; the
    // lock is released before DestroyReader waits for callbacks.
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    readers.swap(sub->readers);
  }
  for (dds_DataReader *rd : readers) DestroyReader(rd);
  // After the readers: dds_delete also deletes an entity's children, and their handles would then
  // already be gone when DestroyReader used them.
  if (sub->cyclone > 0) dds_delete(sub->cyclone);
  delete sub;
}

void DestroyPublisher(dds_Publisher *pub) {
  std::vector<dds_DataWriter *> writers;
  {
    // Detaches the writers in one step, as DestroySubscriber does with its readers, so that they
    // are deleted outside this lock.
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    writers.swap(pub->writers);
  }
  for (dds_DataWriter *wr : writers) DestroyWriter(wr);
  if (pub->cyclone > 0) dds_delete(pub->cyclone);
  delete pub;
}

std::vector<dds_DomainParticipant *> &Participants() {
  static auto *v = new std::vector<dds_DomainParticipant *>();  // guarded by TreeMutex
  return *v;
}

// The check at the entry of the API functions: gives null for a null handle, for one of another
// kind, and for an object without the entity mark. Callers turn that into BAD_PARAMETER or a null
// result.
template <typename T>
T *Checked(void *handle, Kind kind) {
  return AsEntity<T>(handle, kind);
}

}  // namespace

// The participant's type map and each topic of the type share the registration, so the parsed
// metadata is freed with the last of them. Raw types have none.
TypeRegistration::~TypeRegistration() {
  if (meta != nullptr) cdr_free_meta(meta);
}

}  // namespace qdds

using qdds::Kind;
using qdds::TreeMutex;

// These destructors free what the QoS copy functions allocated. The create functions rely on this:
// when one returns early, its unique_ptr releases the half-built object, QoS included.
_dds_Topic::~_dds_Topic() { dds_TopicQos_finalize(&qos); }
_dds_DataReader::~_dds_DataReader() { dds_DataReaderQos_finalize(&qos); }
_dds_DataWriter::~_dds_DataWriter() { dds_DataWriterQos_finalize(&qos); }
_dds_Subscriber::~_dds_Subscriber() { dds_SubscriberQos_finalize(&qos); }
_dds_Publisher::~_dds_Publisher() { dds_PublisherQos_finalize(&qos); }
_dds_DomainParticipant::~_dds_DomainParticipant() { dds_DomainParticipantQos_finalize(&qos); }

// The C API. No exception leaves it: the functions that allocate catch at their boundary
// (function try blocks) and give their failure result, with what they made undone; the others
// only check handles, copy C structures, lock and call Cyclone.
extern "C" {

dds_ReturnCode_t dds_Entity_set_context(void *entity, int slot, void *context) {
  // Each entity has two context slots, 0 and 1. Only the mark is checked, not the kind, so this
  // works for every entity type.
  if (entity == nullptr || slot < 0 || slot > 1) return dds_RETCODE_BAD_PARAMETER;
  auto *e = static_cast<qdds::Entity *>(entity);
  if (e->magic != qdds::kEntityMagic) return dds_RETCODE_BAD_PARAMETER;
  // An atomic store, so the tree lock is not needed. The pointer stays the caller's: deleting the
  // entity does not free what it points to.
  e->context[slot].store(context);
  return dds_RETCODE_OK;
}

void *dds_Entity_get_context(void *entity, int slot) {
  if (entity == nullptr || slot < 0 || slot > 1) return nullptr;
  auto *e = static_cast<qdds::Entity *>(entity);
  if (e->magic != qdds::kEntityMagic) return nullptr;
  return e->context[slot].load();
}

// ---- factory

dds_DomainParticipantFactory *dds_DomainParticipantFactory_get_instance(void) {
  // Initialised once, even when several threads call first at the same time. If the allocation
  // fails the result is null, which the other factory functions reject.
  static auto *factory = new (std::nothrow) dds_DomainParticipantFactory();  // lives as long as the process
  return factory;
}

dds_ReturnCode_t dds_DomainParticipantFactory_get_qos(dds_DomainParticipantFactory *factory,
                                                      dds_DomainParticipantFactoryQos *qos) {
  if (factory == nullptr || qos == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(factory->mutex);
  *qos = factory->qos;
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_DomainParticipantFactory_set_qos(dds_DomainParticipantFactory *factory,
                                                      const dds_DomainParticipantFactoryQos *qos) {
  if (factory == nullptr || qos == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(factory->mutex);
  // Affects participants created from now on; create_participant reads the flag once, and existing
  // participants keep their state.
  factory->qos = *qos;
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_DomainParticipantFactory_get_default_participant_qos(dds_DomainParticipantFactory *factory,
                                                                          dds_DomainParticipantQos *qos) {
  if (factory == nullptr || qos == nullptr) return dds_RETCODE_BAD_PARAMETER;
  // The defaults are a constant, so nothing set on the factory changes them and no lock is taken.
  return dds_DomainParticipantQos_copy(qos, &dds_PARTICIPANT_QOS_DEFAULT);
}

dds_DomainParticipant *dds_DomainParticipantFactory_create_participant(dds_DomainParticipantFactory *factory,
                                                                      dds_DomainId_t domain_id,
                                                                      const dds_DomainParticipantQos *qos,
                                                                      const dds_DomainParticipantListener *listener,
                                                                      dds_StatusMask mask) try {
  (void)listener;
  (void)mask;
  // Domain ids from 0 to 233 are accepted; -1 and 234 give null before anything is allocated.
  if (factory == nullptr || domain_id < 0 || domain_id > 233) return nullptr;
  bool autoenable;
  {
    // The flag is copied out and the factory mutex released before the tree lock is taken, so this
    // function does not hold both at once.
    std::lock_guard<std::mutex> lock(factory->mutex);
    autoenable = factory->qos.entity_factory.autoenable_created_entities;
  }
  // Owned here until the participant is in the list; from then on its deletion takes them.
  auto pp = std::make_unique<dds_DomainParticipant>();
  auto bsub = std::make_unique<dds_Subscriber>();
  auto pubs = std::make_unique<dds_DataReader>();
  auto subs = std::make_unique<dds_DataReader>();
  if (dds_DomainParticipantQos_copy(&pp->qos, qos ? qos : &dds_PARTICIPANT_QOS_DEFAULT) != dds_RETCODE_OK) {
    return nullptr;
  }
  pp->domain_id = domain_id;
  bsub->participant = pp.get();
  // The built-in subscriber is not put in the participant's subscriber list. That keeps
  // EnableSubscriberLocked from making a Cyclone subscriber for it, and delete_subscriber from
  // accepting it.
  bsub->builtin = true;
  for (dds_DataReader *rd : {pubs.get(), subs.get()}) {
    rd->subscriber = bsub.get();
    rd->builtin = true;
  }
  subs->subscriptions = true;
  bsub->readers.reserve(2);
  bsub->readers.push_back(pubs.get());
  bsub->readers.push_back(subs.get());
  pp->enable_with_parent = autoenable;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // The last step that can throw while the unique_ptrs still own everything. The releases after it
  // cannot throw, so an object is owned either by them or by the participant, never by neither.
  qdds::Participants().push_back(pp.get());
  pp->builtin_publications = pubs.release();
  pp->builtin_subscriptions = subs.release();
  pp->builtin_subscriber = bsub.release();
  dds_DomainParticipant *created = pp.release();
  // With autoenable off the participant is returned disabled, and dds_DomainParticipant_enable
  // starts it later.
  if (autoenable && qdds::EnableParticipantLocked(created) != dds_RETCODE_OK) {
    // The lock has been held since the push, so the last element is this participant.
    qdds::Participants().pop_back();
    dds_DomainParticipantFactory_delete_participant(factory, created);
    return nullptr;
  }
  return created;
} catch (...) {
  return nullptr;
}

dds_ReturnCode_t dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory *factory,
                                                                 dds_DomainParticipant *participant) {
  if (factory == nullptr) return dds_RETCODE_BAD_PARAMETER;
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  if (pp == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::vector<dds_Subscriber *> subs;
  std::vector<dds_Publisher *> pubs;
  std::vector<dds_Topic *> topics;
  {
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    // Detaches the participant and its children in one locked step. The local lists then own the
    // children, and the slow teardown below works on them without this lock.
    qdds::Erase(qdds::Participants(), pp);
    subs.swap(pp->subscribers);
    pubs.swap(pp->publishers);
    topics.swap(pp->topics);
  }
  // Discovery first: its thread runs the built-in reader's callbacks and may create readers.
  qdds::StopDiscovery(pp);
  // Built-in callbacks may use the participant's other entities, so they are closed before any of
  // those is destroyed. The built-in readers themselves are deleted further down, with their
  // subscriber.
  qdds::CloseListener(pp->builtin_publications);
  qdds::CloseListener(pp->builtin_subscriptions);
  for (dds_Subscriber *s : subs) qdds::DestroySubscriber(s);
  for (dds_Publisher *p : pubs) qdds::DestroyPublisher(p);
  // Readers and writers point to their topics, so topics go after both. Deleting ours leaves the
  // Cyclone topic to the Cyclone participant, which takes its children with it.
  for (dds_Topic *t : topics) delete t;
  // Not part of the list above, so it is destroyed separately; this also deletes both built-in
  // readers.
  qdds::DestroySubscriber(pp->builtin_subscriber);
  if (pp->cyclone > 0) {
    // The participant has to go before the domain count is released: as a child of the domain it
    // would keep ReleaseDomainLocked from deleting it.
    dds_delete(pp->cyclone);
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    qdds::ReleaseDomainLocked(pp->domain_id);
  }
  delete pp;
  return dds_RETCODE_OK;
}

// ---- participant

dds_ReturnCode_t dds_DomainParticipant_get_default_subscriber_qos(dds_DomainParticipant *participant,
                                                                  dds_SubscriberQos *qos) {
  if (qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant) == nullptr || qos == nullptr) {
    return dds_RETCODE_BAD_PARAMETER;
  }
  // The participant only has to be a live handle. The values come from a constant, the same one
  // that create_subscriber uses for a null QoS.
  return dds_SubscriberQos_copy(qos, &dds_SUBSCRIBER_QOS_DEFAULT);
}

dds_ReturnCode_t dds_DomainParticipant_get_default_publisher_qos(dds_DomainParticipant *participant,
                                                                 dds_PublisherQos *qos) {
  if (qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant) == nullptr || qos == nullptr) {
    return dds_RETCODE_BAD_PARAMETER;
  }
  return dds_PublisherQos_copy(qos, &dds_PUBLISHER_QOS_DEFAULT);
}

dds_ReturnCode_t dds_DomainParticipant_get_default_topic_qos(dds_DomainParticipant *participant, dds_TopicQos *qos) {
  if (qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant) == nullptr || qos == nullptr) {
    return dds_RETCODE_BAD_PARAMETER;
  }
  return dds_TopicQos_copy(qos, &dds_TOPIC_QOS_DEFAULT);
}

dds_Subscriber *dds_DomainParticipant_create_subscriber(dds_DomainParticipant *participant,
                                                        const dds_SubscriberQos *qos,
                                                        const dds_SubscriberListener *listener, dds_StatusMask mask) try {
  (void)listener;
  (void)mask;
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  if (pp == nullptr) return nullptr;
  auto sub = std::make_unique<dds_Subscriber>();
  if (dds_SubscriberQos_copy(&sub->qos, qos ? qos : &dds_SUBSCRIBER_QOS_DEFAULT) != dds_RETCODE_OK) return nullptr;
  sub->participant = pp;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // Records the participant's autoenable setting at creation. If the participant is still
  // disabled, the subscriber stays silent until EnableParticipantLocked finds this mark.
  sub->enable_with_parent = pp->qos.entity_factory.autoenable_created_entities;
  pp->subscribers.push_back(sub.get());
  if (sub->enable_with_parent && pp->enabled && qdds::EnableSubscriberLocked(sub.get()) != dds_RETCODE_OK) {
    // Still under the same lock, so the last element is this subscriber. It has no readers and no
    // Cyclone entity yet, so the unique_ptr's plain delete is enough.
    pp->subscribers.pop_back();
    return nullptr;
  }
  return sub.release();
} catch (...) {
  return nullptr;
}

dds_Publisher *dds_DomainParticipant_create_publisher(dds_DomainParticipant *participant, const dds_PublisherQos *qos,
                                                      const dds_PublisherListener *listener, dds_StatusMask mask) try {
  (void)listener;
  (void)mask;
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  if (pp == nullptr) return nullptr;
  auto pub = std::make_unique<dds_Publisher>();
  if (dds_PublisherQos_copy(&pub->qos, qos ? qos : &dds_PUBLISHER_QOS_DEFAULT) != dds_RETCODE_OK) return nullptr;
  pub->participant = pp;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // Same rule as for subscribers: a marked publisher is enabled now if the participant is enabled,
  // otherwise together with it.
  pub->enable_with_parent = pp->qos.entity_factory.autoenable_created_entities;
  pp->publishers.push_back(pub.get());
  if (pub->enable_with_parent && pp->enabled && qdds::EnablePublisherLocked(pub.get()) != dds_RETCODE_OK) {
    pp->publishers.pop_back();
    return nullptr;
  }
  return pub.release();
} catch (...) {
  return nullptr;
}

dds_Topic *dds_DomainParticipant_create_topic(dds_DomainParticipant *participant, const char *topic_name,
                                              const char *type_name, const dds_TopicQos *qos,
                                              const dds_TopicListener *listener, dds_StatusMask mask) try {
  (void)listener;
  (void)mask;
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  if (pp == nullptr || topic_name == nullptr || type_name == nullptr || *topic_name == '\0') return nullptr;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // The type must have been registered with this participant under exactly this name; otherwise
  // the result is null.
  auto reg = pp->types.find(type_name);
  if (reg == pp->types.end()) return nullptr;
  for (dds_Topic *t : pp->topics) {
    // A topic name stands for one type per participant. Creating "a" with type "T" twice returns
    // the same handle, and the second call's QoS is ignored; asking for "a" with type "U" gives
    // null.
    if (t->name == topic_name) return t->type_name == type_name ? t : nullptr;
  }
  auto t = std::make_unique<dds_Topic>();
  t->name = topic_name;
  t->type_name = type_name;
  // Shares the registration, so the topic keeps its type data even if the map entry is replaced.
  t->type = reg->second;
  if (dds_TopicQos_copy(&t->qos, qos ? qos : &dds_TOPIC_QOS_DEFAULT) != dds_RETCODE_OK) return nullptr;
  t->participant = pp;
  // For a topic, enabled does not mean that a Cyclone entity exists: EnsureCycloneTopicLocked
  // makes that later, and a topic nobody uses stays off the network.
  t->enabled = true;
  pp->topics.push_back(t.get());
  return t.release();
} catch (...) {
  return nullptr;
}

dds_ReturnCode_t dds_DomainParticipant_delete_subscriber(dds_DomainParticipant *participant,
                                                         dds_Subscriber *subscriber) {
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  auto *sub = qdds::Checked<dds_Subscriber>(subscriber, Kind::Subscriber);
  if (pp == nullptr || sub == nullptr) return dds_RETCODE_BAD_PARAMETER;
  {
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    // Refuses a subscriber of another participant, and the built-in one, which is not in this
    // list. Readers still inside are no obstacle: DestroySubscriber deletes them too.
    if (!qdds::Contains(pp->subscribers, sub)) return dds_RETCODE_PRECONDITION_NOT_MET;
    qdds::Erase(pp->subscribers, sub);
  }
  qdds::DestroySubscriber(sub);
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_DomainParticipant_delete_publisher(dds_DomainParticipant *participant, dds_Publisher *publisher) {
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  auto *pub = qdds::Checked<dds_Publisher>(publisher, Kind::Publisher);
  if (pp == nullptr || pub == nullptr) return dds_RETCODE_BAD_PARAMETER;
  {
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    // A publisher of another participant is refused here; one that still has writers is accepted,
    // and they are deleted with it.
    if (!qdds::Contains(pp->publishers, pub)) return dds_RETCODE_PRECONDITION_NOT_MET;
    qdds::Erase(pp->publishers, pub);
  }
  qdds::DestroyPublisher(pub);
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_DomainParticipant_enable(dds_DomainParticipant *participant) {
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  if (pp == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  return qdds::EnableParticipantLocked(pp);
}

dds_Subscriber *dds_DomainParticipant_get_builtin_subscriber(dds_DomainParticipant *participant) {
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  // Exists from creation, even while the participant is disabled. The participant owns it, so the
  // caller must not delete it.
  return pp ? pp->builtin_subscriber : nullptr;
}

dds_ReturnCode_t dds_DomainParticipant_set_type_lookup_timeout(dds_DomainParticipant *participant,
                                                               const dds_Duration_t *timeout) {
  auto *pp = qdds::Checked<dds_DomainParticipant>(participant, Kind::Participant);
  if (pp == nullptr || timeout == nullptr) return dds_RETCODE_BAD_PARAMETER;
  // Tested before the range check, because the infinite value's nanosec part need not be below
  // 1,000,000,000.
  const bool infinite = timeout->sec == dds_DURATION_INFINITE_SEC && timeout->nanosec == dds_DURATION_INFINITE_NSEC;
  // For example, 2 s and 500,000,000 ns is accepted as 2.5 s, while 2 s and 1,000,000,000 ns is
  // refused. Zero passes.
  if (!infinite && (timeout->sec < 0 || timeout->nanosec >= 1000000000u)) return dds_RETCODE_BAD_PARAMETER;
  // The field is atomic, so it can be changed without the tree lock while discovery runs.
  pp->type_lookup_timeout = qdds::ToCycloneDuration(*timeout);
  return dds_RETCODE_OK;
}

// ---- subscriber

dds_DataReader *dds_Subscriber_get_contained_datareader_by_name(dds_Subscriber *subscriber, const char *name) {
  auto *sub = qdds::Checked<dds_Subscriber>(subscriber, Kind::Subscriber);
  if (sub == nullptr || name == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  for (dds_DataReader *rd : sub->readers) {
    // The built-in test must come first: built-in readers have no topic, so reading its name would
    // follow a null pointer.
    const char *own = !rd->builtin       ? rd->topic->name.c_str()
                      : rd->subscriptions ? qdds::kBuiltinSubscriptionsName
                                          : qdds::kBuiltinPublicationsName;
    // Several readers may share a topic; the one created first is returned.
    if (std::strcmp(name, own) == 0) return rd;
  }
  return nullptr;
}

dds_DataReader *dds_Subscriber_create_datareader(dds_Subscriber *subscriber, dds_Topic *topic,
                                                 const dds_DataReaderQos *qos, const dds_DataReaderListener *listener,
                                                 dds_StatusMask mask) try {
  auto *sub = qdds::Checked<dds_Subscriber>(subscriber, Kind::Subscriber);
  auto *t = qdds::Checked<dds_Topic>(topic, Kind::Topic);
  // The built-in subscriber takes no further readers. Topic and subscriber must have the same
  // participant, as their Cyclone entities are combined into one reader.
  if (sub == nullptr || t == nullptr || sub->builtin || t->participant != sub->participant) return nullptr;
  auto rd = std::make_unique<dds_DataReader>();
  if (dds_DataReaderQos_copy(&rd->qos, qos ? qos : &dds_DATAREADER_QOS_DEFAULT) != dds_RETCODE_OK) return nullptr;
  rd->subscriber = sub;
  rd->topic = t;
  // A listener counts only if the mask asks for data-available and the callback is set; otherwise
  // the reader works without one. It is stored before the reader is listed or enabled, so the
  // first arrival already finds it and no lock is needed.
  if (listener != nullptr && (mask & dds_DATA_AVAILABLE_STATUS) && listener->on_data_available != nullptr) {
    rd->ls.listener = *listener;
    rd->ls.has_listener = true;
  }
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // Under a disabled subscriber the reader is just marked, and EnableSubscriberLocked picks it up
  // later. With the subscriber's autoenable off it waits for dds_DataReader_enable.
  rd->enable_with_parent = sub->qos.entity_factory.autoenable_created_entities;
  sub->readers.push_back(rd.get());
  if (rd->enable_with_parent && sub->enabled && qdds::EnableReaderLocked(rd.get()) != dds_RETCODE_OK) {
    sub->readers.pop_back();
    qdds::DestroyReader(rd.release());
    return nullptr;
  }
  return rd.release();
} catch (...) {
  return nullptr;
}

dds_ReturnCode_t dds_Subscriber_delete_datareader(dds_Subscriber *subscriber, dds_DataReader *reader) {
  auto *sub = qdds::Checked<dds_Subscriber>(subscriber, Kind::Subscriber);
  auto *rd = qdds::Checked<dds_DataReader>(reader, Kind::Reader);
  if (sub == nullptr || rd == nullptr) return dds_RETCODE_BAD_PARAMETER;
  {
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    // Built-in readers are in their subscriber's list, so the list check alone would let them be
    // deleted.
    if (rd->builtin || !qdds::Contains(sub->readers, rd)) return dds_RETCODE_PRECONDITION_NOT_MET;
    qdds::Erase(sub->readers, rd);
  }
  // Outside the lock, because this waits for a running callback, which may itself need the tree
  // lock to create entities.
  qdds::DestroyReader(rd);
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_Subscriber_enable(dds_Subscriber *subscriber) {
  auto *sub = qdds::Checked<dds_Subscriber>(subscriber, Kind::Subscriber);
  if (sub == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // The built-in subscriber follows its participant. Passing it on while disabled could give it a
  // Cyclone subscriber that it must not have.
  if (sub->builtin) return sub->enabled ? dds_RETCODE_OK : dds_RETCODE_PRECONDITION_NOT_MET;
  return qdds::EnableSubscriberLocked(sub);
}

// ---- publisher

dds_DataWriter *dds_Publisher_create_datawriter(dds_Publisher *publisher, dds_Topic *topic,
                                                const dds_DataWriterQos *qos, const dds_DataWriterListener *listener,
                                                dds_StatusMask mask) try {
  (void)listener;
  (void)mask;
  auto *pub = qdds::Checked<dds_Publisher>(publisher, Kind::Publisher);
  auto *t = qdds::Checked<dds_Topic>(topic, Kind::Topic);
  // As with readers, topic and publisher must belong to the same participant.
  if (pub == nullptr || t == nullptr || t->participant != pub->participant) return nullptr;
  auto wr = std::make_unique<dds_DataWriter>();
  if (dds_DataWriterQos_copy(&wr->qos, qos ? qos : &dds_DATAWRITER_QOS_DEFAULT) != dds_RETCODE_OK) return nullptr;
  wr->publisher = pub;
  wr->topic = t;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  wr->enable_with_parent = pub->qos.entity_factory.autoenable_created_entities;
  pub->writers.push_back(wr.get());
  // Only an enabled publisher can carry a Cyclone writer; under a disabled one the writer is
  // returned silent, with its mark set for later.
  if (wr->enable_with_parent && pub->enabled && qdds::EnableWriterLocked(wr.get()) != dds_RETCODE_OK) {
    pub->writers.pop_back();
    qdds::DestroyWriter(wr.release());
    return nullptr;
  }
  return wr.release();
} catch (...) {
  return nullptr;
}

dds_ReturnCode_t dds_Publisher_delete_datawriter(dds_Publisher *publisher, dds_DataWriter *writer) {
  auto *pub = qdds::Checked<dds_Publisher>(publisher, Kind::Publisher);
  auto *wr = qdds::Checked<dds_DataWriter>(writer, Kind::Writer);
  if (pub == nullptr || wr == nullptr) return dds_RETCODE_BAD_PARAMETER;
  {
    std::lock_guard<std::recursive_mutex> lock(TreeMutex());
    // A live writer of another publisher gets PRECONDITION_NOT_MET rather than BAD_PARAMETER, and
    // nothing is deleted.
    if (!qdds::Contains(pub->writers, wr)) return dds_RETCODE_PRECONDITION_NOT_MET;
    qdds::Erase(pub->writers, wr);
  }
  qdds::DestroyWriter(wr);
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_Publisher_enable(dds_Publisher *publisher) {
  auto *pub = qdds::Checked<dds_Publisher>(publisher, Kind::Publisher);
  if (pub == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // Gives PRECONDITION_NOT_MET while the participant is disabled. On success the marked writers
  // are enabled in the same call.
  return qdds::EnablePublisherLocked(pub);
}

// ---- enabling readers and writers

dds_ReturnCode_t dds_DataReader_enable(dds_DataReader *reader) {
  auto *rd = qdds::Checked<dds_DataReader>(reader, Kind::Reader);
  if (rd == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // Answered here because EnableReaderLocked returns OK for a built-in reader even when its
  // participant is still disabled.
  if (rd->builtin) return rd->enabled ? dds_RETCODE_OK : dds_RETCODE_PRECONDITION_NOT_MET;
  return qdds::EnableReaderLocked(rd);
}

dds_ReturnCode_t dds_DataWriter_enable(dds_DataWriter *writer) {
  auto *wr = qdds::Checked<dds_DataWriter>(writer, Kind::Writer);
  if (wr == nullptr) return dds_RETCODE_BAD_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(TreeMutex());
  // Fails until the publisher is enabled, so enabling by hand goes participant, publisher, writer.
  // On an enabled writer it does nothing and returns OK.
  return qdds::EnableWriterLocked(wr);
}

}  // extern "C"
