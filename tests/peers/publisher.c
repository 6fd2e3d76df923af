/* rnr_test_publisher: a typed DDS publisher written directly on Cyclone DDS, for tests.
 *
 * Usage: rnr_test_publisher [options]
 *   --domain N            domain id (default 0)
 *   --topic NAME          topic name (default "rnr_test")
 *   --topics N            N topics of the type, NAME_0 to NAME_<N-1>, one writer each, in one
 *                         participant (default: the one topic NAME)
 *   --type T              keyed | unkeyed | appendable | mutable | ros (default keyed); the DDS type
 *                         names are rnrtest::Keyed, rnrtest::Unkeyed, ..., test_msgs::msg::dds_::Reading_
 *   --count N             samples to write (default 10)
 *   --rate HZ             samples per second; 0 writes them as one burst (default 0)
 *   --reliable | --best-effort           reliability (default reliable)
 *   --volatile | --transient-local       durability (default volatile)
 *   --partition NAME      the publisher's partition; repeatable (default: the default partition)
 *   --keep-all | --depth N               writer history (default keep all)
 *   --exclusive N         exclusive ownership with strength N (default shared)
 *   --deadline-ms N       offered deadline period in milliseconds (default infinite)
 *   --keys K              samples cycle through K key values, id = seq % K (default 1)
 *   --payload BYTES       length of the payload octet sequence (default 16); byte i of sample
 *                         seq is (seq + i) & 0xff
 *   --wait-readers N      before writing, wait until N readers are matched
 *   --wait-timeout SEC    give up waiting for readers after SEC seconds: exit 2 (default 20)
 *   --delay SEC           before writing (after any wait for readers), wait SEC seconds
 *   --linger SEC          after writing (and the acknowledgements of reliable readers), stay in
 *                         the domain SEC seconds before leaving (default 1)
 *   --no-type-info        offer no XTypes type information for the topic's type
 *   --summary             print only the summary line, not one line per sample
 *   --batch               let Cyclone pack several samples into one datagram (sent before each
 *                         wait for the next sample's time and at the end)
 *
 * Output on stdout, one line each:
 *   writer <guid>         first: the writer's GUID as 32 lower-case hex digits (one line per
 *                         writer, in topic order, with --topics)
 *   matched <n>           when the wait for readers is satisfied
 *   sent <seq> <id>       one per written sample (not with --summary), seq counts from 0; with
 *                         --topics, sample seq goes to every writer before seq + 1 does
 *   done <count>          when all samples are written and acknowledged (count per writer)
 * Exit status: 0 done, 1 bad options or DDS failure, 2 readers did not show up in time. */
#include <getopt.h>
#include <stddef.h>
#include <inttypes.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dds/dds.h>

#include "peer_types.h"

typedef struct options {
  int domain;
  const char *topic;
  uint32_t topics;  /* 0: the one topic named topic */
  const char *type;
  uint32_t count;
  double rate;
  bool reliable;
  bool transient_local;
  int depth;  /* 0: keep all */
  int exclusive_strength;
  bool exclusive;
  long deadline_ms;
  uint32_t keys;
  uint32_t payload;
  uint32_t wait_readers;
  double wait_timeout;
  double linger;
  double delay;
  bool no_type_info;
  bool summary;
  bool batch;
  const char *partitions[8];
  uint32_t partition_count;
} options;

static void usage(void) {
  fprintf(stderr,
          "usage: rnr_test_publisher [--domain N] [--topic NAME] [--topics N] [--type %s] [--count N] [--rate HZ]\n"
          "  [--reliable|--best-effort] [--volatile|--transient-local] [--keep-all|--depth N]\n"
          "  [--exclusive STRENGTH] [--deadline-ms N] [--keys K] [--payload BYTES]\n"
          "  [--wait-readers N] [--wait-timeout SEC] [--delay SEC] [--linger SEC] [--no-type-info] [--summary] [--batch]\n"
          "  [--partition NAME ...]\n",
          peer_type_choices());
}

static bool parse(int argc, char **argv, options *o) {
  enum { O_DOMAIN = 256, O_TOPIC, O_TYPE, O_COUNT, O_RATE, O_REL, O_BE, O_VOL, O_TL, O_ALL, O_DEPTH, O_EXCL,
         O_DEADLINE, O_KEYS, O_PAYLOAD, O_WAIT, O_WAIT_TO, O_LINGER, O_NOTI, O_SUMMARY, O_TOPICS, O_DELAY, O_BATCH, O_PARTITION };
  static const struct option longopts[] = {
      {"domain", required_argument, 0, O_DOMAIN}, {"topic", required_argument, 0, O_TOPIC},
      {"type", required_argument, 0, O_TYPE}, {"count", required_argument, 0, O_COUNT},
      {"rate", required_argument, 0, O_RATE}, {"reliable", no_argument, 0, O_REL},
      {"best-effort", no_argument, 0, O_BE}, {"volatile", no_argument, 0, O_VOL},
      {"transient-local", no_argument, 0, O_TL}, {"keep-all", no_argument, 0, O_ALL},
      {"depth", required_argument, 0, O_DEPTH}, {"exclusive", required_argument, 0, O_EXCL},
      {"deadline-ms", required_argument, 0, O_DEADLINE}, {"keys", required_argument, 0, O_KEYS},
      {"payload", required_argument, 0, O_PAYLOAD}, {"wait-readers", required_argument, 0, O_WAIT},
      {"wait-timeout", required_argument, 0, O_WAIT_TO}, {"linger", required_argument, 0, O_LINGER},
      {"no-type-info", no_argument, 0, O_NOTI}, {"summary", no_argument, 0, O_SUMMARY},
      {"topics", required_argument, 0, O_TOPICS}, {"delay", required_argument, 0, O_DELAY},
      {"batch", no_argument, 0, O_BATCH}, {"partition", required_argument, 0, O_PARTITION}, {0, 0, 0, 0}};
  *o = (options){.domain = 0, .topic = "rnr_test", .type = "keyed", .count = 10, .reliable = true,
                 .deadline_ms = -1, .keys = 1, .payload = 16, .wait_timeout = 20, .linger = 1};
  int c;
  while ((c = getopt_long(argc, argv, "", longopts, NULL)) != -1) {
    switch (c) {
      case O_DOMAIN: o->domain = atoi(optarg); break;
      case O_TOPIC: o->topic = optarg; break;
      case O_TOPICS: o->topics = (uint32_t)strtoul(optarg, NULL, 10); break;
      case O_TYPE: o->type = optarg; break;
      case O_COUNT: o->count = (uint32_t)strtoul(optarg, NULL, 10); break;
      case O_RATE: o->rate = atof(optarg); break;
      case O_REL: o->reliable = true; break;
      case O_BE: o->reliable = false; break;
      case O_VOL: o->transient_local = false; break;
      case O_TL: o->transient_local = true; break;
      case O_ALL: o->depth = 0; break;
      case O_DEPTH: o->depth = atoi(optarg); break;
      case O_EXCL: o->exclusive = true; o->exclusive_strength = atoi(optarg); break;
      case O_DEADLINE: o->deadline_ms = atol(optarg); break;
      case O_KEYS: o->keys = (uint32_t)strtoul(optarg, NULL, 10); break;
      case O_PAYLOAD: o->payload = (uint32_t)strtoul(optarg, NULL, 10); break;
      case O_WAIT: o->wait_readers = (uint32_t)strtoul(optarg, NULL, 10); break;
      case O_WAIT_TO: o->wait_timeout = atof(optarg); break;
      case O_LINGER: o->linger = atof(optarg); break;
      case O_DELAY: o->delay = atof(optarg); break;
      case O_NOTI: o->no_type_info = true; break;
      case O_SUMMARY: o->summary = true; break;
      case O_BATCH: o->batch = true; break;
      case O_PARTITION:
        if (o->partition_count == sizeof o->partitions / sizeof o->partitions[0]) return false;
        o->partitions[o->partition_count++] = optarg;
        break;
      default: return false;
    }
  }
  if (o->keys == 0) o->keys = 1;
  if (o->topics > 10000) return false;
  return optind == argc;
}

static int fail(const char *what, dds_return_t rc) {
  fprintf(stderr, "rnr_test_publisher: %s: %s\n", what, dds_strretcode(rc));
  return 1;
}

int main(int argc, char **argv) {
  options o;
  if (!parse(argc, argv, &o)) { usage(); return 1; }
  const peer_type *type = peer_type_find(o.type);
  if (type == NULL) { usage(); return 1; }
  setvbuf(stdout, NULL, _IOLBF, 0);

  /* Without the XTypes metadata flag the writer announces no type information. */
  dds_topic_descriptor_t desc;
  memcpy(&desc, type->desc, sizeof desc);
  if (o.no_type_info) {
    /* The descriptor's members are const; the copy is ours, so its flag word is rewritten. */
    uint32_t flags = desc.m_flagset & ~(uint32_t)DDS_TOPIC_XTYPES_METADATA;
    memcpy((char *)&desc + offsetof(dds_topic_descriptor_t, m_flagset), &flags, sizeof flags);
  }

  dds_entity_t pp = dds_create_participant((dds_domainid_t)o.domain, NULL, NULL);
  if (pp < 0) return fail("create participant", pp);

  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, o.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT, DDS_SECS(10));
  dds_qset_durability(qos, o.transient_local ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
  if (o.depth > 0) dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, o.depth);
  else dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  /* What Cyclone keeps for late-joining readers of a transient-local writer is the durability
   * service's history: the same as the writer's. */
  if (o.transient_local) {
    dds_qset_durability_service(qos, 0, o.depth > 0 ? DDS_HISTORY_KEEP_LAST : DDS_HISTORY_KEEP_ALL,
                                o.depth > 0 ? o.depth : 0, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                DDS_LENGTH_UNLIMITED);
  }
  if (o.exclusive) {
    dds_qset_ownership(qos, DDS_OWNERSHIP_EXCLUSIVE);
    dds_qset_ownership_strength(qos, o.exclusive_strength);
  }
  if (o.deadline_ms >= 0) dds_qset_deadline(qos, DDS_MSECS(o.deadline_ms));
  dds_entity_t publisher = pp;
  if (o.partition_count > 0) {
    dds_qos_t *pub_qos = dds_create_qos();
    dds_qset_partition(pub_qos, o.partition_count, o.partitions);
    publisher = dds_create_publisher(pp, pub_qos, NULL);
    dds_delete_qos(pub_qos);
    if (publisher < 0) return fail("create publisher", publisher);
  }
  const uint32_t nwriters = o.topics > 0 ? o.topics : 1;
  dds_entity_t *writers = calloc(nwriters, sizeof *writers);
  if (writers == NULL) return fail("memory", DDS_RETCODE_OUT_OF_RESOURCES);
  for (uint32_t w = 0; w < nwriters; w++) {
    char name[1024];
    const char *topic_name = o.topic;
    if (o.topics > 0) {
      snprintf(name, sizeof name, "%s_%" PRIu32, o.topic, w);
      topic_name = name;
    }
    dds_entity_t topic = dds_create_topic(pp, &desc, topic_name, NULL, NULL);
    if (topic < 0) {
      free(writers);
      return fail("create topic", topic);
    }
    writers[w] = dds_create_writer(publisher, topic, qos, NULL);
    if (writers[w] < 0) {
      const dds_return_t rc = writers[w];
      free(writers);
      return fail("create writer", rc);
    }
    dds_guid_t guid;
    dds_get_guid(writers[w], &guid);
    printf("writer ");
    for (int i = 0; i < 16; i++) printf("%02x", guid.v[i]);
    printf("\n");
  }
  dds_delete_qos(qos);

  if (o.wait_readers > 0) {
    dds_time_t deadline = dds_time() + (dds_duration_t)(o.wait_timeout * 1e9);
    dds_publication_matched_status_t st;
    for (uint32_t w = 0; w < nwriters; w++) {
      for (;;) {
        dds_get_publication_matched_status(writers[w], &st);
        if (st.current_count >= o.wait_readers) break;
        if (dds_time() > deadline) {
          fprintf(stderr, "rnr_test_publisher: %u of %u readers matched\n", st.current_count, o.wait_readers);
          dds_delete(pp);
          free(writers);
          return 2;
        }
        dds_sleepfor(DDS_MSECS(10));
      }
    }
    printf("matched %u\n", st.current_count);
  }

  if (o.delay > 0) dds_sleepfor((dds_duration_t)(o.delay * 1e9));
  if (o.batch) dds_write_set_batch(true);
  void *sample = dds_alloc(desc.m_size);
  dds_time_t start = dds_time();
  for (uint32_t seq = 0; seq < o.count; seq++) {
    if (o.rate > 0) {
      dds_time_t due = start + (dds_duration_t)((double)seq * 1e9 / o.rate);
      dds_time_t now = dds_time();
      if (due > now) {
        // Batched samples go out before the publisher waits for the next one's time.
        if (o.batch) {
          for (uint32_t w = 0; w < nwriters; w++) dds_write_flush(writers[w]);
        }
        dds_sleepfor(due - now);
      }
    }
    int32_t id = (int32_t)(seq % o.keys);
    for (uint32_t w = 0; w < nwriters; w++) {
      memset(sample, 0, desc.m_size);
      type->fill(sample, seq, id, o.payload);
      dds_return_t rc = dds_write(writers[w], sample);
      dds_sample_free(sample, &desc, DDS_FREE_CONTENTS);
      if (rc != DDS_RETCODE_OK) return free(writers), fail("write", rc);
    }
    if (!o.summary) printf("sent %" PRIu32 " %" PRId32 "\n", seq, id);
  }
  dds_free(sample);
  if (o.batch) {
    for (uint32_t w = 0; w < nwriters; w++) dds_write_flush(writers[w]);
  }
  if (o.reliable) {
    for (uint32_t w = 0; w < nwriters; w++) dds_wait_for_acks(writers[w], DDS_SECS(30));
  }
  free(writers);
  printf("done %" PRIu32 "\n", o.count);
  if (o.linger > 0) dds_sleepfor((dds_duration_t)(o.linger * 1e9));
  dds_delete(pp);
  return 0;
}
