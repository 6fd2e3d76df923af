/* Filling and printing the test types. */
#include "peer_types.h"

#include <inttypes.h>
#include <string.h>
#include <time.h>

#include "rnr_peer_types.h"

/* Builds deterministic samples for five DDS types and prints received ones as JSON members. A
   table ties each type name to its descriptor and a fill/print pair, and callers look up an entry
   by name and work through its function pointers. Fillers derive strings, payload and other
   members from the sequence number, so a printer can check a payload knowing only the received
   sequence number. Filled strings and buffers are heap memory that belongs to the sample, so the
   caller must free the sample's contents after use. */
static const char *const color_names[] = {"RED", "GREEN", "BLUE"};

/* Wall-clock time, so arrival times count from the Unix epoch. The cast comes before the
   multiplication to keep the product in 64 bits even where time_t is narrower. */
int64_t peer_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static char *make_text(uint32_t seq) {
  char buf[32];
  /* The longest result, "sample 4294967295", takes 18 bytes with its terminator, so it fits the
     buffer. */
  snprintf(buf, sizeof buf, "sample %" PRIu32, seq);
  return dds_string_dup(buf);
}

static void fill_octets(dds_sequence_octet *s, uint32_t seq, uint32_t size) {
  /* Size 0 yields a null buffer with length 0, which the loops here never dereference. */
  s->_buffer = size ? dds_alloc(size) : NULL;
  for (uint32_t i = 0; i < size; i++) s->_buffer[i] = peer_payload_byte(seq, i);
  s->_length = s->_maximum = size;
  /* Marks the buffer as owned by the sequence, so freeing the sample's contents releases it too. */
  s->_release = true;
}

/* The payload is summarised: its length and whether every byte follows peer_payload_byte. */
static void print_octets(FILE *out, const dds_sequence_octet *s, uint32_t seq) {
  /* An empty payload counts as ok. The expected bytes wrap at 256: for seq 250, index 10 must hold
     4. */
  int ok = 1;
  for (uint32_t i = 0; i < s->_length; i++) {
    if (s->_buffer[i] != peer_payload_byte(seq, i)) { ok = 0; break; }
  }
  fprintf(out, "\"payload_size\":%" PRIu32 ",\"payload_ok\":%s", s->_length, ok ? "true" : "false");
}

static void print_string(FILE *out, const char *s) {
  fputc('"', out);
  for (; s && *s; s++) {
    /* Unsigned, so bytes of 0x80 and up are not taken for negative control characters; UTF-8 text
       passes through unchanged. A null string prints as "". */
    unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\') fprintf(out, "\\%c", c);
    else if (c < 0x20) fprintf(out, "\\u%04x", c);
    else fputc(c, out);
  }
  fputc('"', out);
}

static const char *color_name(int c) { return (c >= 0 && c < 3) ? color_names[c] : "?"; }

static void keyed_fill(void *p, uint32_t seq, int32_t id, uint32_t size) {
  rnrtest_Keyed *s = p;
  s->id = id;
  s->seq = seq;
  s->color = (rnrtest_Color)(seq % 3);
  s->position.x = (double)seq;
  /* The cast precedes the minus because negating the unsigned seq would wrap; seq 3 gives -1.5. */
  s->position.y = -(double)seq / 2.0;
  s->text = make_text(seq);
  fill_octets(&s->payload, seq, size);
}

static void keyed_print(FILE *out, const void *p) {
  const rnrtest_Keyed *s = p;
  fprintf(out, "\"id\":%" PRId32 ",\"seq\":%" PRIu32 ",\"color\":\"%s\",\"position\":{\"x\":%g,\"y\":%g},\"text\":",
          s->id, s->seq, color_name((int)s->color), s->position.x, s->position.y);
  print_string(out, s->text);
  fputc(',', out);
  print_octets(out, &s->payload, s->seq);
}

static void unkeyed_fill(void *p, uint32_t seq, int32_t id, uint32_t size) {
  (void)id;
  rnrtest_Unkeyed *s = p;
  s->seq = seq;
  s->text = make_text(seq);
  fill_octets(&s->payload, seq, size);
}

static void unkeyed_print(FILE *out, const void *p) {
  const rnrtest_Unkeyed *s = p;
  fprintf(out, "\"seq\":%" PRIu32 ",\"text\":", s->seq);
  print_string(out, s->text);
  fputc(',', out);
  print_octets(out, &s->payload, s->seq);
}

static void appendable_fill(void *p, uint32_t seq, int32_t id, uint32_t size) {
  rnrtest_Appendable *s = p;
  s->id = id;
  s->seq = seq;
  s->color = (rnrtest_Color)(seq % 3);
  s->inner.name = make_text(seq);
  s->inner.values._length = s->inner.values._maximum = 3;
  s->inner.values._buffer = dds_alloc(3 * sizeof(int32_t));
  /* For seq 4 the values are 40, 41 and 42. */
  for (int i = 0; i < 3; i++) s->inner.values._buffer[i] = (int32_t)seq * 10 + i;
  s->inner.values._release = true;
  fill_octets(&s->payload, seq, size);
}

static void appendable_print(FILE *out, const void *p) {
  const rnrtest_Appendable *s = p;
  fprintf(out, "\"id\":%" PRId32 ",\"seq\":%" PRIu32 ",\"color\":\"%s\",\"inner\":{\"name\":", s->id, s->seq,
          color_name((int)s->color));
  print_string(out, s->inner.name);
  fputs(",\"values\":[", out);
  for (uint32_t i = 0; i < s->inner.values._length; i++) {
    fprintf(out, "%s%" PRId32, i ? "," : "", s->inner.values._buffer[i]);
  }
  fputs("]},", out);
  print_octets(out, &s->payload, s->seq);
}

/* Even sequence numbers carry the optional position, odd ones leave it out. */
static void mutable_fill(void *p, uint32_t seq, int32_t id, uint32_t size) {
  (void)id;
  rnrtest_Mutable *s = p;
  s->seq = seq;
  s->text = make_text(seq);
  /* For odd seq the pointer isn't written, so it is null only because the caller zeroed the
     sample. */
  if (seq % 2 == 0) {
    s->position = dds_alloc(sizeof *s->position);
    s->position->x = (double)seq;
    s->position->y = 1.5;
  }
  fill_octets(&s->payload, seq, size);
}

static void mutable_print(FILE *out, const void *p) {
  const rnrtest_Mutable *s = p;
  fprintf(out, "\"seq\":%" PRIu32 ",\"text\":", s->seq);
  print_string(out, s->text);
  if (s->position) fprintf(out, ",\"position\":{\"x\":%g,\"y\":%g},", s->position->x, s->position->y);
  else fputs(",\"position\":null,", out);
  print_octets(out, &s->payload, s->seq);
}

static void ros_fill(void *p, uint32_t seq, int32_t id, uint32_t size) {
  (void)id;
  test_msgs_msg_dds__Reading_ *s = p;
  s->seq = seq;
  s->frame_id = make_text(seq);
  fill_octets(&s->payload, seq, size);
}

static void ros_print(FILE *out, const void *p) {
  const test_msgs_msg_dds__Reading_ *s = p;
  fprintf(out, "\"seq\":%" PRIu32 ",\"frame_id\":", s->seq);
  print_string(out, s->frame_id);
  fputc(',', out);
  print_octets(out, &s->payload, s->seq);
}

static const peer_type types[] = {
    {"keyed", &rnrtest_Keyed_desc, keyed_fill, keyed_print},
    {"unkeyed", &rnrtest_Unkeyed_desc, unkeyed_fill, unkeyed_print},
    {"appendable", &rnrtest_Appendable_desc, appendable_fill, appendable_print},
    {"mutable", &rnrtest_Mutable_desc, mutable_fill, mutable_print},
    {"ros", &test_msgs_msg_dds__Reading__desc, ros_fill, ros_print},
};

/* Exact, case-sensitive match; the result points into the static table and must not be freed. */
const peer_type *peer_type_find(const char *name) {
  for (size_t i = 0; i < sizeof types / sizeof types[0]; i++) {
    if (strcmp(types[i].name, name) == 0) return &types[i];
  }
  return NULL;
}

/* Written by hand, so a new table entry must be added here as well. */
const char *peer_type_choices(void) { return "keyed|unkeyed|appendable|mutable|ros"; }
