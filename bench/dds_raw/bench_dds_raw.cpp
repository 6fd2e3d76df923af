// bench_dds_raw [rounds]: how many samples per second a raw reader of our library takes into
// memory, against a reader written directly on Cyclone DDS (typed take with loans, as an
// application would), for payloads of 64 B, 1 KiB, 64 KiB and 1 MiB. One publisher process
// (rnr_test_publisher, reliable, keep all, a burst) feeds each reader in turn; the two readers
// alternate round by round and the median of each is reported, with their ratio.
//
// The rate counts from the first to the last sample that arrived, so start-up and discovery
// are left out; so does the CPU time per sample, which is what this process (the reader and
// the DDS threads that feed it) spent in that window. On a shared machine the rate swings with
// the load (the reliable protocol paces the publisher); the CPU time per sample is the steadier
// figure. Runs on loopback only (the configuration under bench/support).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dds/dds.h>

extern char **environ;

#include "queltdds/dds.h"
#include "rnr_peer_types.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process (all threads), in seconds.
double ProcessCpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Result {
  double rate = 0;         // samples per second
  double cpu_us = 0;       // process CPU microseconds per sample
};

// Arrival counting shared by both readers; listener threads add, the main thread waits.
struct Arrivals {
  std::mutex mutex;  // guards everything below
  std::condition_variable done;
  uint32_t expected = 0;
  uint32_t count = 0;
  uint64_t bytes = 0;
  Clock::time_point first, last;
  double cpu_first = 0, cpu_last = 0;
  uint32_t count_first = 0;

  void Add(uint32_t n, uint64_t b) {
    const Clock::time_point now = Clock::now();
    const double cpu = ProcessCpu();
    std::lock_guard<std::mutex> lock(mutex);
    if (count == 0) {
      first = now;
      cpu_first = cpu;
      count_first = n;
    }
    count += n;
    bytes += b;
    last = now;
    cpu_last = cpu;
    if (count >= expected) done.notify_all();
  }
  bool Wait(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, timeout, [this] { return count >= expected; });
  }
  Result Measure() {
    std::lock_guard<std::mutex> lock(mutex);
    Result r;
    const double secs = std::chrono::duration<double>(last - first).count();
    const uint32_t after_first = count - count_first;
    if (after_first > 0 && secs > 0) {
      r.rate = after_first / secs;
      r.cpu_us = (cpu_last - cpu_first) * 1e6 / after_first;
    }
    return r;
  }
};

// posix_spawn, not fork: a forked child would leave this process's memory copy-on-write, and
// the reader's first writes to every page would then fault.
pid_t StartPublisher(int domain, const char *topic, uint32_t count, uint32_t payload) {
  const std::string d = std::to_string(domain), n = std::to_string(count), p = std::to_string(payload);
  const char *argv[] = {RNR_BENCH_PUBLISHER, "--domain", d.c_str(), "--topic", topic, "--type", "unkeyed", "--count",
                        n.c_str(), "--payload", p.c_str(), "--wait-readers", "1", "--summary", "--linger", "0", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, RNR_BENCH_PUBLISHER, &actions, nullptr, const_cast<char *const *>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Reap(pid_t pid) {
  if (pid <= 0) return;
  int st;
  waitpid(pid, &st, 0);
}

// ---- the reader written directly on Cyclone

void OnCycloneData(dds_entity_t reader, void *arg) {
  auto *arrivals = static_cast<Arrivals *>(arg);
  void *samples[64] = {};
  dds_sample_info_t infos[64];
  for (;;) {
    const int n = dds_take(reader, samples, infos, 64, 64);
    if (n <= 0) break;
    uint64_t bytes = 0;
    uint32_t valid = 0;
    for (int i = 0; i < n; i++) {
      if (!infos[i].valid_data) continue;
      const auto *s = static_cast<const rnrtest_Unkeyed *>(samples[i]);
      bytes += s->payload._length;  // deserialized into the loan: its one copy
      valid++;
    }
    dds_return_loan(reader, samples, n);
    arrivals->Add(valid, bytes);
  }
}

Result RunCyclone(int domain, uint32_t count, uint32_t payload) {
  Arrivals arrivals;
  arrivals.expected = count;
  const dds_entity_t pp = dds_create_participant(domain, nullptr, nullptr);
  const dds_entity_t topic = dds_create_topic(pp, &rnrtest_Unkeyed_desc, "bench_raw", nullptr, nullptr);
  dds_qos_t *q = dds_create_qos();
  dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
  dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
  dds_listener_t *l = dds_create_listener(&arrivals);
  dds_lset_data_available(l, OnCycloneData);
  dds_create_reader(pp, topic, q, l);
  dds_delete_listener(l);
  dds_delete_qos(q);
  const pid_t pub = StartPublisher(domain, "bench_raw", count, payload);
  const bool ok = arrivals.Wait(std::chrono::seconds(120));
  Reap(pub);
  dds_delete(pp);
  return ok ? arrivals.Measure() : Result{};
}

// ---- our raw reader: takes 64 per call, as the recorder does, and copies each into memory

// Where the raw reader copies its samples: a ring of memory touched once before the run and
// reused, as the Cyclone reader deserializes into a reused loan; the figure is the reader's,
// not the kernel's handing out of fresh pages.
class Ring {
 public:
  explicit Ring(size_t size) : buf_(size, 1) {}
  void Put(const uint8_t *p, size_t n) {
    if (n > buf_.size()) n = buf_.size();
    if (pos_ + n > buf_.size()) pos_ = 0;
    std::memcpy(buf_.data() + pos_, p, n);
    pos_ += n;
  }

 private:
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
};

struct OursContext {
  Arrivals *arrivals;
  dds_DataSeq *data;
  dds_SampleInfoSeq *infos;
  dds_UnsignedLongSeq *sizes;
  Ring *store;
};

void OnOursData(dds_DataReader *reader) {
  auto *ctx = static_cast<OursContext *>(dds_Entity_get_context(reader, 0));
  if (dds_DataReader_raw_take(reader, nullptr, ctx->data, ctx->infos, ctx->sizes, 64, dds_ANY_SAMPLE_STATE,
                              dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
    return;
  }
  uint64_t bytes = 0;
  uint32_t valid = 0;
  for (uint32_t i = 0; i < dds_DataSeq_length(ctx->data); i++) {
    const auto *p = static_cast<const uint8_t *>(dds_DataSeq_get(ctx->data, i));
    if (!dds_SampleInfoSeq_get(ctx->infos, i)->valid_data || p == nullptr) continue;
    const uint32_t size = dds_UnsignedLongSeq_get(ctx->sizes, i);
    ctx->store->Put(p, size);
    bytes += size;
    valid++;
  }
  dds_DataReader_raw_return_loan(reader, ctx->data, ctx->infos, ctx->sizes);
  ctx->arrivals->Add(valid, bytes);
}

Result RunOurs(int domain, uint32_t count, uint32_t payload) {
  Arrivals arrivals;
  arrivals.expected = count;
  Ring store(size_t{4} << 20);
  OursContext ctx{&arrivals, dds_DataSeq_create(64), dds_SampleInfoSeq_create(64), dds_UnsignedLongSeq_create(64), &store};
  dds_DomainParticipantFactory *f = dds_DomainParticipantFactory_get_instance();
  dds_DomainParticipant *pp = dds_DomainParticipantFactory_create_participant(f, domain, &dds_PARTICIPANT_QOS_DEFAULT, nullptr, 0);
  dds_TypeSupport *ts = dds_TypeSupport_raw_create();
  dds_TypeSupport_register_type(ts, pp, "rnrtest::Unkeyed");
  dds_TypeSupport_delete(ts);
  dds_Topic *topic = dds_DomainParticipant_create_topic(pp, "bench_raw", "rnrtest::Unkeyed", &dds_TOPIC_QOS_DEFAULT, nullptr, 0);
  dds_SubscriberQos sq{};
  dds_SubscriberQos_copy(&sq, &dds_SUBSCRIBER_QOS_DEFAULT);
  sq.entity_factory.autoenable_created_entities = false;
  dds_Subscriber *sub = dds_DomainParticipant_create_subscriber(pp, &sq, nullptr, 0);
  dds_SubscriberQos_finalize(&sq);
  dds_DataReaderQos rq{};
  dds_DataReaderQos_copy(&rq, &dds_DATAREADER_QOS_DEFAULT);
  rq.reliability.kind = dds_RELIABLE_RELIABILITY_QOS;
  rq.history.kind = dds_KEEP_ALL_HISTORY_QOS;
  dds_DataReaderListener l{};
  l.on_data_available = OnOursData;
  dds_DataReader *rd = dds_Subscriber_create_datareader(sub, topic, &rq, &l, dds_DATA_AVAILABLE_STATUS);
  dds_DataReaderQos_finalize(&rq);
  dds_Entity_set_context(rd, 0, &ctx);
  dds_Subscriber_enable(sub);
  dds_DataReader_enable(rd);
  const pid_t pub = StartPublisher(domain, "bench_raw", count, payload);
  const bool ok = arrivals.Wait(std::chrono::seconds(120));
  Reap(pub);
  dds_DomainParticipantFactory_delete_participant(f, pp);
  dds_DataSeq_delete(ctx.data);
  dds_SampleInfoSeq_delete(ctx.infos);
  dds_UnsignedLongSeq_delete(ctx.sizes);
  return ok ? arrivals.Measure() : Result{};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const std::string uri = std::string("file://") + RNR_BENCH_LOOPBACK_XML;
  setenv("CYCLONEDDS_URI", uri.c_str(), 1);
  struct Size {
    const char *label;
    uint32_t payload;
    uint32_t count;
  };
  const Size sizes[] = {{"64 B", 64, 50000}, {"1 KiB", 1024, 30000}, {"64 KiB", 65536, 2000}, {"1 MiB", 1048576, 150}};
  // Two domains, one per reader: a run never meets the other reader's publisher.
  const int cyclone_domain = 230, ours_domain = 231;
  std::printf("| payload | samples | Cyclone reader (samples/s) | raw reader (samples/s) | rate ratio |"
              " Cyclone reader (CPU us/sample) | raw reader (CPU us/sample) | CPU ratio (Cyclone/raw) |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Size &s : sizes) {
    std::vector<double> cyclone, ours, cyclone_cpu, ours_cpu;
    for (int r = 0; r < rounds; r++) {
      // Alternate which goes first, so neither always runs on a warmer machine.
      Result c, o;
      if (r % 2 == 0) {
        c = RunCyclone(cyclone_domain, s.count, s.payload);
        o = RunOurs(ours_domain, s.count, s.payload);
      } else {
        o = RunOurs(ours_domain, s.count, s.payload);
        c = RunCyclone(cyclone_domain, s.count, s.payload);
      }
      cyclone.push_back(c.rate);
      cyclone_cpu.push_back(c.cpu_us);
      ours.push_back(o.rate);
      ours_cpu.push_back(o.cpu_us);
    }
    const double c = Median(cyclone), o = Median(ours), cc = Median(cyclone_cpu), oc = Median(ours_cpu);
    std::printf("| %s | %u | %.0f | %.0f | %.2f | %.1f | %.1f | %.2f |\n", s.label, s.count, c, o, c > 0 ? o / c : 0, cc,
                oc, oc > 0 ? cc / oc : 0);
    std::fflush(stdout);
  }
  return 0;
}
