/* The baseline of the best-effort loss benchmark: a plain Cyclone subscriber of the topics
 * NAME_0 .. NAME_<N-1> of rnrtest::Keyed (best effort, keep all), which takes every sample in a
 * data-available listener, on the thread that delivers it, and only counts it. It prints its
 * count when no sample has come for --idle seconds after the first one.
 * Usage: counting_subscriber --domain N --topic NAME --topics N [--idle S]
 * Prints "ready" once its readers exist, then "received <count>". */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dds/dds.h>

#include "rnr_peer_types.h"

enum { MAX = 64 };

static long received;       /* added to by the delivering threads */
static dds_time_t last_at;  /* when the latest sample was taken */

static void on_data_available(dds_entity_t reader, void *arg) {
  (void)arg;
  void *samples[MAX] = {0};
  dds_sample_info_t infos[MAX];
  int taken;
  do {
    taken = dds_take(reader, samples, infos, MAX, MAX);
    long valid = 0;
    for (int i = 0; i < taken; i++) valid += infos[i].valid_data ? 1 : 0;
    if (taken > 0) {
      dds_return_loan(reader, samples, taken);
      __atomic_add_fetch(&received, valid, __ATOMIC_RELAXED);
      __atomic_store_n(&last_at, dds_time(), __ATOMIC_RELAXED);
    }
  } while (taken == MAX);
}

int main(int argc, char **argv) {
  int domain = 0;
  const char *name = "BE";
  int topics = 1;
  double idle = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--domain") == 0) domain = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--topic") == 0) name = argv[i + 1];
    else if (strcmp(argv[i], "--topics") == 0) topics = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--idle") == 0) idle = atof(argv[i + 1]);
    else return 1;
  }
  dds_entity_t pp = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
  if (pp < 0) return 1;
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_listener_t *listener = dds_create_listener(NULL);
  dds_lset_data_available(listener, on_data_available);
  for (int t = 0; t < topics; t++) {
    char topic_name[256];
    snprintf(topic_name, sizeof topic_name, "%s_%d", name, t);
    dds_entity_t topic = dds_create_topic(pp, &rnrtest_Keyed_desc, topic_name, NULL, NULL);
    if (topic < 0 || dds_create_reader(pp, topic, qos, listener) < 0) return 1;
  }
  dds_delete_qos(qos);
  dds_delete_listener(listener);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    dds_sleepfor(DDS_MSECS(50));
    const dds_time_t at = __atomic_load_n(&last_at, __ATOMIC_RELAXED);
    if (at != 0 && dds_time() - at > (dds_duration_t)(idle * 1e9)) break;
  }
  printf("received %ld\n", __atomic_load_n(&received, __ATOMIC_RELAXED));
  fflush(stdout);
  dds_delete(pp);
  return 0;
}
