// Helpers of the DDS library tests.
#include "dds_fixture.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace rnr::test {

// Wraps library handles in objects that release them at scope exit, collects samples from
// listeners, and builds the bytes that received samples are compared with. A collector's callback
// runs with only the reader at hand: it finds its object through context slot 0, takes a loan,
// copies the samples out, returns the loan, and only then locks the mutex to append them and wake
// waiters. The take sequences are used by the callback without that lock, while tests reach the
// collected samples only through methods that lock.
ParticipantGuard::ParticipantGuard(int domain_id, bool autoenable) {
  FactoryAutoenable flag(autoenable);
  pp_ = dds_DomainParticipantFactory_create_participant(dds_DomainParticipantFactory_get_instance(), domain_id,
                                                        &dds_PARTICIPANT_QOS_DEFAULT, nullptr, 0);
}

ParticipantGuard::~ParticipantGuard() {
  // The pointer is null when creation failed, for example on a bad domain id, and
  // delete_participant refuses null.
  if (pp_ != nullptr) dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory_get_instance(), pp_);
}

FactoryAutoenable::FactoryAutoenable(bool on) {
  dds_DomainParticipantFactoryQos q;
  // Reads the current QoS first, so that set_qos changes nothing but the flag and before_ knows
  // what to restore.
  dds_DomainParticipantFactory_get_qos(dds_DomainParticipantFactory_get_instance(), &q);
  before_ = q.entity_factory.autoenable_created_entities;
  q.entity_factory.autoenable_created_entities = on;
  dds_DomainParticipantFactory_set_qos(dds_DomainParticipantFactory_get_instance(), &q);
}

// Restores the value found at construction. Nested objects therefore undo each other correctly, as
// they are destroyed in reverse order.
FactoryAutoenable::~FactoryAutoenable() {
  dds_DomainParticipantFactoryQos q;
  q.entity_factory.autoenable_created_entities = before_;
  dds_DomainParticipantFactory_set_qos(dds_DomainParticipantFactory_get_instance(), &q);
}

// The 8 does not bound a take; max_per_call_ does, and it is 64 unless the test passes another
// value.
RawCollector::RawCollector(int32_t max_per_call)
    : max_per_call_(max_per_call),
      data_(dds_DataSeq_create(8)),
      infos_(dds_SampleInfoSeq_create(8)),
      sizes_(dds_UnsignedLongSeq_create(8)) {}

RawCollector::~RawCollector() {
  dds_DataSeq_delete(data_);
  dds_SampleInfoSeq_delete(infos_);
  dds_UnsignedLongSeq_delete(sizes_);
}

// Set context slot 0 of the reader before this listener can run: OnDataAvailable uses the pointer
// from the slot without a check.
dds_DataReaderListener RawCollector::Listener() {
  dds_DataReaderListener l{};
  l.on_data_available = OnDataAvailable;
  return l;
}

void RawCollector::OnDataAvailable(dds_DataReader *reader) {
  auto *self = static_cast<RawCollector *>(dds_Entity_get_context(reader, 0));
  std::vector<TakenSample> got;
  if (dds_DataReader_raw_take(reader, nullptr, self->data_, self->infos_, self->sizes_, self->max_per_call_,
                              dds_ANY_SAMPLE_STATE, dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) == dds_RETCODE_OK) {
    for (uint32_t i = 0; i < dds_DataSeq_length(self->data_); i++) {
      const dds_SampleInfo *info = dds_SampleInfoSeq_get(self->infos_, i);
      const auto *p = static_cast<const uint8_t *>(dds_DataSeq_get(self->data_, i));
      if (!info->valid_data || p == nullptr) continue;
      // Copies the bytes and the info, because the loaned memory may not be used after
      // raw_return_loan.
      got.push_back(TakenSample{std::vector<uint8_t>(p, p + dds_UnsignedLongSeq_get(self->sizes_, i)), *info});
    }
    dds_DataReader_raw_return_loan(reader, self->data_, self->infos_, self->sizes_);
  }
  // The lock is taken only after the loan has gone back, so waiting for a test thread never holds
  // up the library's samples.
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Counts each run of the callback, also one whose take failed or brought no valid sample.
  self->calls_++;
  for (TakenSample &s : got) self->samples_.push_back(std::move(s));
  self->changed_.notify_all();
}

bool RawCollector::WaitFor(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count covers all samples since construction, so a number reached earlier returns true at
  // once. False means the timeout passed first.
  return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
}

std::vector<TakenSample> RawCollector::Samples() {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

int RawCollector::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

template <typename T>
BuiltinCollector<T>::BuiltinCollector(dds_DomainParticipant *pp, const char *reader_name)
    : pp_(pp),
      reader_(dds_Subscriber_get_contained_datareader_by_name(dds_DomainParticipant_get_builtin_subscriber(pp),
                                                              reader_name)),
      data_(dds_DataSeq_create(8)),
      infos_(dds_SampleInfoSeq_create(8)) {
  // The context goes in before the listener, since a callback may start as soon as the listener is
  // installed.
  dds_Entity_set_context(reader_, 0, this);
  dds_DataReaderListener l{};
  l.on_data_available = OnDataAvailable;
  dds_DataReader_set_listener(reader_, &l, dds_DATA_AVAILABLE_STATUS);
}

template <typename T>
BuiltinCollector<T>::~BuiltinCollector() {
  // The listener comes off before the sequences are deleted, as a later callback would use freed
  // ones. The reader belongs to the participant, so the collector must be destroyed first: declare
  // it after its ParticipantGuard.
  dds_DataReader_set_listener(reader_, nullptr, 0);
  dds_DataSeq_delete(data_);
  dds_SampleInfoSeq_delete(infos_);
}

// Takes at most 8 per call, as the recorder does: the rest must come with the next call.
template <typename T>
void BuiltinCollector<T>::OnDataAvailable(dds_DataReader *reader) {
  auto *self = static_cast<BuiltinCollector *>(dds_Entity_get_context(reader, 0));
  if (dds_DataReader_take(reader, self->data_, self->infos_, 8, dds_ANY_SAMPLE_STATE, dds_ANY_VIEW_STATE,
                          dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
    // A failed take has left no loan to return and nothing to add.
    return;
  }
  std::vector<Sample> got;
  for (uint32_t i = 0; i < dds_DataSeq_length(self->data_); i++) {
    const auto *d = static_cast<const T *>(dds_DataSeq_get(self->data_, i));
    const dds_SampleInfo *info = dds_SampleInfoSeq_get(self->infos_, i);
    // Unlike RawCollector, this keeps samples with valid_data false, which is how tests see an
    // endpoint leave.
    if (d == nullptr) continue;
    Sample s{*d, d->topic_name_full, d->type_name_full, *info, std::chrono::steady_clock::now(), false};
    // The struct copy still carries the loaned sample's pointers, which must not be followed once
    // the loan is returned.
    s.data.topic_name_full = nullptr;
    s.data.type_name_full = nullptr;
    // Asked here, in the callback, so the answer belongs to this delivery. A later lookup could
    // already find a type that was missing now.
    s.type_known = info->valid_data && TypeDelivered(self->pp_, s.type_name);
    got.push_back(std::move(s));
  }
  dds_DataReader_return_loan(reader, self->data_, self->infos_);
  std::lock_guard<std::mutex> lock(self->mutex_);
  for (Sample &s : got) self->samples_.push_back(std::move(s));
  self->changed_.notify_all();
}

template <typename T>
bool BuiltinCollector<T>::WaitForTopic(const std::string &topic, std::chrono::milliseconds timeout, Sample *out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Searches from the oldest sample each time, so a topic delivered twice yields its first
  // delivery. The copy to out is made under the lock, and out stays untouched on a timeout.
  return changed_.wait_for(lock, timeout, [&] {
    for (const Sample &s : samples_) {
      if (s.info.valid_data && topic == s.topic_name) {
        if (out != nullptr) *out = s;
        return true;
      }
    }
    return false;
  });
}

template <typename T>
std::vector<typename BuiltinCollector<T>::Sample> BuiltinCollector<T>::All() {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

// The member bodies live in this source file, so other files can link only against the types
// instantiated here.
template class BuiltinCollector<dds_PublicationBuiltinTopicData>;
template class BuiltinCollector<dds_SubscriptionBuiltinTopicData>;

// The answer is the null check alone; the rest is cleanup, since the sequence and the type
// supports in it are the caller's to delete.
bool TypeDelivered(dds_DomainParticipant *pp, const std::string &type_name) {
  dds_DataSeq *types = dds_DomainParticipant_lookup_delivered_types(pp, type_name.c_str());
  if (types == nullptr) return false;
  // Removing index 0 moves the later elements down, so the loop reaches each of them.
  while (dds_DataSeq_length(types) > 0) {
    dds_DynamicTypeSupport_delete_type_support(static_cast<dds_TypeSupport *>(dds_DataSeq_remove(types, 0)));
  }
  dds_DataSeq_delete(types);
  return true;
}

dds_Topic *RawTopic(dds_DomainParticipant *pp, const char *topic, const char *type, bool keyed) {
  dds_TypeSupport *ts = keyed ? dds_TypeSupport_raw_create_w_key() : dds_TypeSupport_raw_create();
  dds_TypeSupport_register_type(ts, pp, type);
  // The registration stays valid without the type support, so it can go before the topic is
  // created.
  dds_TypeSupport_delete(ts);
  dds_TopicQos tq{};
  dds_DomainParticipant_get_default_topic_qos(pp, &tq);
  dds_Topic *t = dds_DomainParticipant_create_topic(pp, topic, type, &tq, nullptr, 0);
  // The QoS was filled by the library and is finalized whether or not the topic was created.
  dds_TopicQos_finalize(&tq);
  return t;
}

// The caller owns the returned QoS and finalizes it once the reader exists.
dds_DataReaderQos ReliableKeepAllReaderQos(bool transient_local) {
  dds_DataReaderQos q{};
  dds_DataReaderQos_copy(&q, &dds_DATAREADER_QOS_DEFAULT);
  q.reliability.kind = dds_RELIABLE_RELIABILITY_QOS;
  q.history.kind = dds_KEEP_ALL_HISTORY_QOS;
  if (transient_local) q.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
  return q;
}

std::vector<TakenSample> TakeAll(dds_DataReader *reader) {
  std::vector<TakenSample> out;
  dds_DataSeq *data = dds_DataSeq_create(8);
  dds_SampleInfoSeq *infos = dds_SampleInfoSeq_create(8);
  dds_UnsignedLongSeq *sizes = dds_UnsignedLongSeq_create(8);
  // Repeats until a take no longer succeeds, as it does when nothing is left. The loan goes back
  // within each round, so the same three sequences serve the next one.
  while (dds_DataReader_raw_take(reader, nullptr, data, infos, sizes, dds_LENGTH_UNLIMITED, dds_ANY_SAMPLE_STATE,
                                 dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) == dds_RETCODE_OK) {
    for (uint32_t i = 0; i < dds_DataSeq_length(data); i++) {
      const auto *p = static_cast<const uint8_t *>(dds_DataSeq_get(data, i));
      if (!dds_SampleInfoSeq_get(infos, i)->valid_data || p == nullptr) continue;
      out.push_back(TakenSample{std::vector<uint8_t>(p, p + dds_UnsignedLongSeq_get(sizes, i)), *dds_SampleInfoSeq_get(infos, i)});
    }
    dds_DataReader_raw_return_loan(reader, data, infos, sizes);
  }
  dds_DataSeq_delete(data);
  dds_SampleInfoSeq_delete(infos);
  dds_UnsignedLongSeq_delete(sizes);
  return out;
}

std::vector<std::string> PublisherArgs(int domain, const std::string &topic, const std::string &type,
                                       std::vector<std::string> more) {
  std::vector<std::string> args{"--domain", std::to_string(domain), "--topic", topic, "--type", type};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

namespace {

// XCDR1 little endian, alignment relative to the start of the body (max 8).
class Encoder {
 public:
  // Counts from the start of the body, because Finish adds the header later. With 12 bytes
  // written, Align(8) adds 4 zeros to reach 16.
  void Align(size_t a) {
    while (body_.size() % a != 0) body_.push_back(0);
  }
  void U32(uint32_t v) {
    Align(4);
    // Shifting puts the lowest byte first whatever the byte order of the host.
    for (int i = 0; i < 4; i++) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void F64(double d) {
    Align(8);
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; i++) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Str(const std::string &s) {
    // The length includes the closing zero: "sample 7" has 8 characters and is written with length
    // 9.
    U32(static_cast<uint32_t>(s.size() + 1));
    body_.insert(body_.end(), s.begin(), s.end());
    body_.push_back(0);
  }
  void Octets(uint32_t seq, uint32_t n) {
    U32(n);
    // Values wrap after 255: seq 250 with n 8 gives 250 to 255, then 0 and 1.
    for (uint32_t i = 0; i < n; i++) body_.push_back(static_cast<uint8_t>((seq + i) & 0xff));
  }
  // Header 00 01 (XCDR1 LE), options carrying the padding that rounds the body up to 4.
  std::vector<uint8_t> Finish() {
    // The outer remainder turns 4 into 0 for a body that already fits: 41 bytes need 3 more, 40
    // need none.
    const size_t pad = (4 - body_.size() % 4) % 4;
    std::vector<uint8_t> out(4 + body_.size() + pad, 0);
    out[1] = 0x01;
    out[3] = static_cast<uint8_t>(pad);
    std::copy(body_.begin(), body_.end(), out.begin() + 4);
    return out;
  }

 private:
  std::vector<uint8_t> body_;
};

}  // namespace

// With seq 0 and a payload of 16, the three integers take 12 bytes, padding leads to 16, the
// doubles end at 32, the string at 45, padding leads to 48, and the octets with their length end
// at 68. The header makes it 72 bytes.
std::vector<uint8_t> EncodeKeyed(uint32_t seq, int32_t id, uint32_t payload_size) {
  Encoder e;
  e.U32(static_cast<uint32_t>(id));
  e.U32(seq);
  e.U32(seq % 3);
  e.F64(static_cast<double>(seq));
  // For seq 3 this is -1.5. For seq 0 it is negative zero, whose sign bit is set, so these eight
  // bytes are not all zero.
  e.F64(-static_cast<double>(seq) / 2.0);
  e.Str("sample " + std::to_string(seq));
  e.Octets(seq, payload_size);
  return e.Finish();
}

std::vector<uint8_t> EncodeUnkeyed(uint32_t seq, uint32_t payload_size) {
  Encoder e;
  e.U32(seq);
  e.Str("sample " + std::to_string(seq));
  e.Octets(seq, payload_size);
  return e.Finish();
}

std::string GuidHex(const uint8_t bytes[16]) {
  char buf[33];
  // Each call writes two digits and a zero that the next call overwrites; the last zero lands in
  // buf[32], hence 33 bytes.
  for (int i = 0; i < 16; i++) std::snprintf(buf + 2 * i, 3, "%02x", bytes[i]);
  return std::string(buf, 32);
}

}  // namespace rnr::test
