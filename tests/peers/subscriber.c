/* rnr_test_subscriber: a typed DDS subscriber written directly on Cyclone DDS, for tests.
 *
 * Usage: rnr_test_subscriber [options]
 *   --domain N            domain id (default 0)
 *   --topic NAME          topic name (default "rnr_test")
 *   --type T              keyed | unkeyed | appendable | mutable | ros (default keyed)
 *   --count N             exit after N samples (default 10; 0: only the timeout ends it)
 *   --timeout SEC         exit after SEC seconds without reaching the count (default 20)
 *   --reliable | --best-effort           reliability (default reliable)
 *   --volatile | --transient-local       durability (default volatile)
 *   --partition NAME      the subscriber's partition; repeatable (default: the default partition)
 *   --no-type-info        the reader offers no XTypes type information for its type
 *   --format F            json: one JSON object per sample (default)
 *                         cdr: one line per sample, the serialized payload as Cyclone received
 *                              it (encapsulation header included), as lower-case hex
 *                         summary: only the closing summary line
 *                         publications: no reader; print the discovered writers of the topic
 *                              (from Cyclone's built-in publication data, as sent on the wire)
 *
 * Output on stdout, one line each:
 * Samples come in the order they were written (each batch that Cyclone hands out instance by
 * instance is sorted by source timestamp).
 *   ready                                     once the reader exists
 *   {"arrival_ns":T,"source_ns":S,"valid":true, <members>}         per sample (json); members
 *       of the type, the payload summarised as "payload_size" and "payload_ok" (every byte
 *       follows (seq + i) & 0xff); dispose or unregister notices have "valid":false
 *   <hex>                                     per sample (cdr)
 *   {"count":N,"arrival_ns":[T,...]}           last, always; times in ns since the Unix epoch
 *   publication <guid> <type> reliability=R durability=D ownership=O strength=S history=H depth=N
 *       per discovered writer (publications); kinds as in the DDS standard (reliability 1
 *       reliable, durability 1 transient local, ownership 1 exclusive, history 1 keep all)
 * Exit status: 0 when N samples arrived, 3 on timeout, 1 on bad options or DDS failure. */
#include <getopt.h>
#include <stddef.h>
#include <inttypes.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>

#include "peer_types.h"

typedef enum { FORMAT_JSON, FORMAT_CDR, FORMAT_SUMMARY, FORMAT_PUBLICATIONS } format_t;

typedef struct options {
  int domain;
  const char *topic;
  const char *type;
  uint32_t count;
  double timeout;
  bool reliable;
  bool transient_local;
  bool no_type_info;
  format_t format;
  const char *partitions[8];
  uint32_t partition_count;
} options;

static void usage(void) {
  fprintf(stderr,
          "usage: rnr_test_subscriber [--domain N] [--topic NAME] [--type %s] [--count N]\n"
          "  [--timeout SEC] [--reliable|--best-effort] [--volatile|--transient-local] [--no-type-info]\n"
          "  [--format json|cdr|summary|publications] [--partition NAME ...]\n",
          peer_type_choices());
}

static bool parse(int argc, char **argv, options *o) {
  enum { O_DOMAIN = 256, O_TOPIC, O_TYPE, O_COUNT, O_TIMEOUT, O_REL, O_BE, O_VOL, O_TL, O_FORMAT, O_NOTI, O_PARTITION };
  static const struct option longopts[] = {
      {"domain", required_argument, 0, O_DOMAIN}, {"topic", required_argument, 0, O_TOPIC},
      {"type", required_argument, 0, O_TYPE}, {"count", required_argument, 0, O_COUNT},
      {"timeout", required_argument, 0, O_TIMEOUT}, {"reliable", no_argument, 0, O_REL},
      {"best-effort", no_argument, 0, O_BE}, {"volatile", no_argument, 0, O_VOL},
      {"transient-local", no_argument, 0, O_TL}, {"format", required_argument, 0, O_FORMAT},
      {"no-type-info", no_argument, 0, O_NOTI}, {"partition", required_argument, 0, O_PARTITION}, {0, 0, 0, 0}};
  *o = (options){.domain = 0, .topic = "rnr_test", .type = "keyed", .count = 10, .timeout = 20, .reliable = true};
  int c;
  while ((c = getopt_long(argc, argv, "", longopts, NULL)) != -1) {
    switch (c) {
      case O_DOMAIN: o->domain = atoi(optarg); break;
      case O_TOPIC: o->topic = optarg; break;
      case O_TYPE: o->type = optarg; break;
      case O_COUNT: o->count = (uint32_t)strtoul(optarg, NULL, 10); break;
      case O_TIMEOUT: o->timeout = atof(optarg); break;
      case O_REL: o->reliable = true; break;
      case O_BE: o->reliable = false; break;
      case O_VOL: o->transient_local = false; break;
      case O_TL: o->transient_local = true; break;
      case O_NOTI: o->no_type_info = true; break;
      case O_PARTITION:
        if (o->partition_count == sizeof o->partitions / sizeof o->partitions[0]) return false;
        o->partitions[o->partition_count++] = optarg;
        break;
      case O_FORMAT:
        if (strcmp(optarg, "json") == 0) o->format = FORMAT_JSON;
        else if (strcmp(optarg, "cdr") == 0) o->format = FORMAT_CDR;
        else if (strcmp(optarg, "summary") == 0) o->format = FORMAT_SUMMARY;
        else if (strcmp(optarg, "publications") == 0) o->format = FORMAT_PUBLICATIONS;
        else return false;
        break;
      default: return false;
    }
  }
  return optind == argc;
}

static int fail(const char *what, dds_return_t rc) {
  fprintf(stderr, "rnr_test_subscriber: %s: %s\n", what, dds_strretcode(rc));
  return 1;
}

/* Arrival times of the received samples, grown as needed. */
typedef struct arrivals {
  int64_t *t;
  uint32_t n, cap;
} arrivals;

static void arrivals_add(arrivals *a, int64_t t) {
  if (a->n == a->cap) {
    a->cap = a->cap ? a->cap * 2 : 1024;
    a->t = realloc(a->t, a->cap * sizeof *a->t);
    if (a->t == NULL) abort();
  }
  a->t[a->n++] = t;
}

/* order[0..n) := indices of infos by source timestamp, ties kept in take order (insertion sort:
 * a batch is at most 64 samples). */
static void sort_by_source_time(const dds_sample_info_t *infos, int n, int *order) {
  for (int i = 0; i < n; i++) {
    int j = i;
    while (j > 0 && infos[order[j - 1]].source_timestamp > infos[i].source_timestamp) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = i;
  }
}

static void print_hex(const struct ddsi_serdata *sd) {
  uint32_t size = ddsi_serdata_size(sd);
  unsigned char *buf = malloc(size ? size : 1);
  if (buf == NULL) abort();
  ddsi_serdata_to_ser(sd, 0, size, buf);
  for (uint32_t i = 0; i < size; i++) printf("%02x", buf[i]);
  printf("\n");
  free(buf);
}

/* Prints the writers of the topic that discovery announces, until count of them were seen. */
static int list_publications(dds_entity_t pp, const options *o) {
  dds_entity_t rd = dds_create_reader(pp, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, NULL, NULL);
  if (rd < 0) return fail("create built-in reader", rd);
  printf("ready\n");
  fflush(stdout);
  uint32_t seen = 0;
  const dds_time_t deadline = dds_time() + (dds_duration_t)(o->timeout * 1e9);
  while ((o->count == 0 || seen < o->count) && dds_time() < deadline) {
    void *samples[16] = {0};
    dds_sample_info_t infos[16];
    int n = dds_take(rd, samples, infos, 16, 16);
    if (n < 0) return fail("take", n);
    for (int i = 0; i < n; i++) {
      const dds_builtintopic_endpoint_t *ep = samples[i];
      if (!infos[i].valid_data || strcmp(ep->topic_name, o->topic) != 0) continue;
      dds_reliability_kind_t rel = DDS_RELIABILITY_BEST_EFFORT;
      dds_durability_kind_t dur = DDS_DURABILITY_VOLATILE;
      dds_ownership_kind_t own = DDS_OWNERSHIP_SHARED;
      dds_history_kind_t hist = DDS_HISTORY_KEEP_LAST;
      dds_duration_t blocking = 0;
      int32_t strength = 0, depth = 1;
      dds_qget_reliability(ep->qos, &rel, &blocking);
      dds_qget_durability(ep->qos, &dur);
      dds_qget_ownership(ep->qos, &own);
      dds_qget_ownership_strength(ep->qos, &strength);
      dds_qget_history(ep->qos, &hist, &depth);
      printf("publication ");
      for (int k = 0; k < 16; k++) printf("%02x", ep->key.v[k]);
      printf(" %s reliability=%d durability=%d ownership=%d strength=%d history=%d depth=%d\n", ep->type_name,
             rel == DDS_RELIABILITY_RELIABLE ? 1 : 0, (int)dur, own == DDS_OWNERSHIP_EXCLUSIVE ? 1 : 0, (int)strength,
             hist == DDS_HISTORY_KEEP_ALL ? 1 : 0, (int)depth);
      fflush(stdout);
      seen++;
    }
    if (n > 0) dds_return_loan(rd, samples, n);
    else dds_sleepfor(DDS_MSECS(20));
  }
  dds_delete(pp);
  return (o->count == 0 || seen >= o->count) ? 0 : 3;
}

int main(int argc, char **argv) {
  options o;
  if (!parse(argc, argv, &o)) { usage(); return 1; }
  const peer_type *type = peer_type_find(o.type);
  if (type == NULL) { usage(); return 1; }
  setvbuf(stdout, NULL, _IOFBF, 1 << 16);

  dds_entity_t pp = dds_create_participant((dds_domainid_t)o.domain, NULL, NULL);
  if (pp < 0) return fail("create participant", pp);
  if (o.format == FORMAT_PUBLICATIONS) return list_publications(pp, &o);
  /* Without the XTypes metadata flag the reader announces no type information. */
  dds_topic_descriptor_t desc;
  memcpy(&desc, type->desc, sizeof desc);
  if (o.no_type_info) {
    /* The descriptor's members are const; the copy is ours, so its flag word is rewritten. */
    uint32_t flags = desc.m_flagset & ~(uint32_t)DDS_TOPIC_XTYPES_METADATA;
    memcpy((char *)&desc + offsetof(dds_topic_descriptor_t, m_flagset), &flags, sizeof flags);
  }
  dds_entity_t topic = dds_create_topic(pp, &desc, o.topic, NULL, NULL);
  if (topic < 0) return fail("create topic", topic);
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, o.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT, DDS_SECS(10));
  dds_qset_durability(qos, o.transient_local ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t parent = pp;
  if (o.partition_count > 0) {
    dds_qos_t *sub_qos = dds_create_qos();
    dds_qset_partition(sub_qos, o.partition_count, o.partitions);
    parent = dds_create_subscriber(pp, sub_qos, NULL);
    dds_delete_qos(sub_qos);
    if (parent < 0) return fail("create subscriber", parent);
  }
  dds_entity_t reader = dds_create_reader(parent, topic, qos, NULL);
  dds_delete_qos(qos);
  if (reader < 0) return fail("create reader", reader);
  dds_entity_t ws = dds_create_waitset(pp);
  dds_entity_t rc_cond = dds_create_readcondition(reader, DDS_ANY_STATE);
  dds_waitset_attach(ws, rc_cond, 0);
  printf("ready\n");
  fflush(stdout);

  enum { MAX = 64 };
  void *samples[MAX] = {0};
  struct ddsi_serdata *sds[MAX];
  dds_sample_info_t infos[MAX];
  arrivals arr = {0};
  const dds_time_t deadline = dds_time() + (dds_duration_t)(o.timeout * 1e9);
  while (o.count == 0 || arr.n < o.count) {
    if (dds_waitset_wait_until(ws, NULL, 0, deadline) <= 0 && dds_time() >= deadline) break;
    int n;
    if (o.format == FORMAT_CDR) n = dds_takecdr(reader, sds, MAX, infos, DDS_ANY_STATE);
    else n = dds_take(reader, samples, infos, MAX, MAX);
    if (n < 0) return fail("take", n);
    const int64_t now = peer_now_ns();
    /* Cyclone hands a batch out instance by instance: print it in the order it was written. */
    int order[MAX];
    sort_by_source_time(infos, n, order);
    for (int k = 0; k < n; k++) {
      const int i = order[k];
      if (o.format == FORMAT_CDR) {
        if (infos[i].valid_data) {
          print_hex(sds[i]);
          arrivals_add(&arr, now);
        }
        ddsi_serdata_unref(sds[i]);
        continue;
      }
      if (infos[i].valid_data) arrivals_add(&arr, now);
      if (o.format == FORMAT_JSON) {
        printf("{\"arrival_ns\":%" PRId64 ",\"source_ns\":%" PRId64 ",\"valid\":%s", now,
               (int64_t)infos[i].source_timestamp, infos[i].valid_data ? "true" : "false");
        if (infos[i].valid_data) {
          putchar(',');
          type->print(stdout, samples[i]);
        }
        printf("}\n");
      }
    }
    if (n > 0 && o.format != FORMAT_CDR) dds_return_loan(reader, samples, n);
    fflush(stdout);
  }
  printf("{\"count\":%" PRIu32 ",\"arrival_ns\":[", arr.n);
  for (uint32_t i = 0; i < arr.n; i++) printf("%s%" PRId64, i ? "," : "", arr.t[i]);
  printf("]}\n");
  fflush(stdout);
  free(arr.t);
  dds_delete(pp);
  return (o.count == 0 || arr.n >= o.count) ? 0 : 3;
}
