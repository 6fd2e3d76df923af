/* The baseline of the burst measurement: a plain Cyclone writer loop that publishes the same
 * samples as the replayer's burst file (rnrtest::Unkeyed, seq 0..count-1, text "sample <seq>",
 * 16 payload bytes (seq + i) & 0xff), so the same serialized bytes, with the QoS of the
 * replayer's writer for that file (reliable, volatile, keep all), as fast as it can. With --rate
 * it is the baseline of the fidelity measurement instead: sample i is due i / rate seconds after
 * the first, and the loop sleeps until shortly before that moment and polls the clock for the
 * rest, so its write times are as exact as this machine allows; what the subscriber then sees
 * beyond them is the transport's own jitter.
 * Usage: plain_writer --domain N --count N [--rate HZ] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <dds/dds.h>

#include "rnr_peer_types.h"

int main(int argc, char **argv) {
  int domain = 70;
  long count = 1000;
  double rate = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--domain") == 0) domain = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--count") == 0) count = atol(argv[i + 1]);
    else if (strcmp(argv[i], "--rate") == 0) rate = atof(argv[i + 1]);
  }
  dds_entity_t pp = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
  if (pp < 0) return 1;
  dds_entity_t topic = dds_create_topic(pp, &rnrtest_Unkeyed_desc, "Bench", NULL, NULL);
  if (topic < 0) return 1;
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_entity_t writer = dds_create_writer(pp, topic, qos, NULL);
  dds_delete_qos(qos);
  if (writer < 0) return 1;
  /* The same initial second as a replay, for the reader to match. */
  dds_sleepfor(DDS_SECS(1));
  unsigned char payload[16];
  char text[32];
  rnrtest_Unkeyed sample;
  memset(&sample, 0, sizeof sample);
  sample.text = text;
  sample.payload._buffer = payload;
  sample.payload._length = sample.payload._maximum = 16;
  /* The replayer's polling stretch: at most 200 us and at most a tenth of the gap. */
  const dds_time_t tenth_gap = rate > 0 ? (dds_time_t)(1e8 / rate) : 0;
  const dds_time_t lead = tenth_gap < DDS_USECS(200) ? tenth_gap : DDS_USECS(200);
  dds_time_t started = dds_time();
  for (long i = 0; i < count; i++) {
    if (rate > 0) {
      const dds_time_t due = started + (dds_time_t)((double)i * 1e9 / rate);
      if (due - lead > dds_time()) dds_sleepfor(due - lead - dds_time());
      while (dds_time() < due) {
      }
    }
    sample.seq = (uint32_t)i;
    snprintf(text, sizeof text, "sample %u", (unsigned)i);
    for (uint32_t b = 0; b < 16; b++) payload[b] = (unsigned char)((i + b) & 0xff);
    if (dds_write(writer, &sample) < 0) {
      fprintf(stderr, "write %ld failed\n", i);
      return 1;
    }
  }
  printf("write_seconds=%.3f\n", (double)(dds_time() - started) / 1e9);
  fflush(stdout);
  dds_sleepfor(DDS_SECS(1));
  dds_delete(pp);
  return 0;
}
