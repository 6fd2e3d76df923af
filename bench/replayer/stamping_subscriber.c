/* The subscriber of the replay benchmark: a plain Cyclone reader of rnrtest::Unkeyed (reliable,
 * keep all) that notes, for every sample, the moment it took it and the sample's source
 * timestamp (when the writer wrote it), and prints both lists when it has --count samples or
 * --timeout seconds have passed. It does nothing else per sample, so that its own work does not
 * blur the arrival times. By default it takes in a data-available listener, on the thread that
 * delivers the sample to the reader; with --waitset an application thread waits for the data
 * and takes it (one thread wake-up more per sample).
 * Usage: stamping_subscriber --domain N --count N [--timeout S] [--waitset]
 * Prints "ready" once its reader exists, then {"arrival_ns":[...],"source_ns":[...]}. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dds/dds.h>

#include "rnr_peer_types.h"

enum { MAX = 64 };

static long count = 1000;
static int64_t *arrival, *source;
static long taken_total; /* written by one taking thread at a time, read with atomics */

/* Takes what the reader holds and stamps it; returns the number of samples taken. */
static int take_and_stamp(dds_entity_t reader) {
  void *samples[MAX] = {0};
  dds_sample_info_t infos[MAX];
  int taken = dds_take(reader, samples, infos, MAX, MAX);
  const dds_time_t now = dds_time();
  long n = __atomic_load_n(&taken_total, __ATOMIC_ACQUIRE);
  for (int i = 0; i < taken && n < count; i++) {
    if (!infos[i].valid_data) continue;
    arrival[n] = now;
    source[n] = infos[i].source_timestamp;
    n++;
  }
  __atomic_store_n(&taken_total, n, __ATOMIC_RELEASE);
  if (taken > 0) dds_return_loan(reader, samples, taken);
  return taken;
}

static void on_data_available(dds_entity_t reader, void *arg) {
  (void)arg;
  while (take_and_stamp(reader) == MAX) {
  }
}

int main(int argc, char **argv) {
  int domain = 70;
  double timeout = 60;
  int waitset = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--waitset") == 0) waitset = 1;
    else if (i + 1 >= argc) break;
    else if (strcmp(argv[i], "--domain") == 0) domain = atoi(argv[++i]);
    else if (strcmp(argv[i], "--count") == 0) count = atol(argv[++i]);
    else if (strcmp(argv[i], "--timeout") == 0) timeout = atof(argv[++i]);
  }
  if (count <= 0) return 1;
  arrival = calloc((size_t)count, sizeof *arrival);
  source = calloc((size_t)count, sizeof *source);
  if (arrival == NULL || source == NULL) return 1;

  dds_entity_t pp = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
  if (pp < 0) return 1;
  dds_entity_t topic = dds_create_topic(pp, &rnrtest_Unkeyed_desc, "Bench", NULL, NULL);
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_listener_t *listener = waitset ? NULL : dds_create_listener(NULL);
  if (listener != NULL) dds_lset_data_available(listener, on_data_available);
  dds_entity_t reader = dds_create_reader(pp, topic, qos, listener);
  dds_delete_qos(qos);
  if (listener != NULL) dds_delete_listener(listener);
  if (reader < 0) return 1;
  dds_entity_t ws = 0;
  if (waitset) {
    ws = dds_create_waitset(pp);
    dds_waitset_attach(ws, dds_create_readcondition(reader, DDS_ANY_STATE), 0);
  }
  printf("ready\n");
  fflush(stdout);

  const dds_time_t deadline = dds_time() + (dds_duration_t)(timeout * 1e9);
  while (__atomic_load_n(&taken_total, __ATOMIC_ACQUIRE) < count && dds_time() < deadline) {
    if (!waitset) {
      dds_sleepfor(DDS_MSECS(20));
      continue;
    }
    if (dds_waitset_wait_until(ws, NULL, 0, deadline) <= 0) continue;
    take_and_stamp(reader);
  }
  if (listener != NULL) dds_set_listener(reader, NULL);
  const long n = __atomic_load_n(&taken_total, __ATOMIC_ACQUIRE);
  printf("{\"arrival_ns\":[");
  for (long i = 0; i < n; i++) printf("%s%" PRId64, i ? "," : "", arrival[i]);
  printf("],\"source_ns\":[");
  for (long i = 0; i < n; i++) printf("%s%" PRId64, i ? "," : "", source[i]);
  printf("]}\n");
  fflush(stdout);
  dds_delete(pp);
  free(arrival);
  free(source);
  return n == count ? 0 : 3;
}
