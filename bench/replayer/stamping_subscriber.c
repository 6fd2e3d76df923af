/* The subscriber of the replay benchmark: a plain Cyclone reader of rnrtest::Unkeyed (reliable,
 * keep all) that notes, for every sample, the moment it took it and the sample's source
 * timestamp (when the writer wrote it), and prints both lists when it has --count samples or
 * --timeout seconds have passed. It does nothing else per sample, so that its own work does not
 * blur the arrival times.
 * Usage: stamping_subscriber --domain N --count N [--timeout S]
 * Prints "ready" once its reader exists, then {"arrival_ns":[...],"source_ns":[...]}. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dds/dds.h>

#include "rnr_peer_types.h"

int main(int argc, char **argv) {
  int domain = 70;
  long count = 1000;
  double timeout = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--domain") == 0) domain = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--count") == 0) count = atol(argv[i + 1]);
    else if (strcmp(argv[i], "--timeout") == 0) timeout = atof(argv[i + 1]);
  }
  if (count <= 0) return 1;
  int64_t *arrival = calloc((size_t)count, sizeof *arrival);
  int64_t *source = calloc((size_t)count, sizeof *source);
  if (arrival == NULL || source == NULL) return 1;

  dds_entity_t pp = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
  if (pp < 0) return 1;
  dds_entity_t topic = dds_create_topic(pp, &rnrtest_Unkeyed_desc, "Bench", NULL, NULL);
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t reader = dds_create_reader(pp, topic, qos, NULL);
  dds_delete_qos(qos);
  if (reader < 0) return 1;
  dds_entity_t ws = dds_create_waitset(pp);
  dds_entity_t condition = dds_create_readcondition(reader, DDS_ANY_STATE);
  dds_waitset_attach(ws, condition, 0);
  printf("ready\n");
  fflush(stdout);

  enum { MAX = 64 };
  void *samples[MAX] = {0};
  dds_sample_info_t infos[MAX];
  long n = 0;
  const dds_time_t deadline = dds_time() + (dds_duration_t)(timeout * 1e9);
  while (n < count && dds_time() < deadline) {
    if (dds_waitset_wait_until(ws, NULL, 0, deadline) <= 0) continue;
    int taken = dds_take(reader, samples, infos, MAX, MAX);
    const dds_time_t now = dds_time();
    for (int i = 0; i < taken && n < count; i++) {
      if (!infos[i].valid_data) continue;
      arrival[n] = now;
      source[n] = infos[i].source_timestamp;
      n++;
    }
    if (taken > 0) dds_return_loan(reader, samples, taken);
  }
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
