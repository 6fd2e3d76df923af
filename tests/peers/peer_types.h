/* The test types as the peers see them: how to fill a sample from its sequence number and how to
 * print a received one as a JSON line. */
#ifndef RNR_TEST_PEER_TYPES_H
#define RNR_TEST_PEER_TYPES_H

#include <stdint.h>
#include <stdio.h>

#include <dds/dds.h>

typedef struct peer_type {
  const char *name;                      /* the choice on the command line */
  const dds_topic_descriptor_t *desc;
  /* Fills a zeroed sample; strings and sequences are allocated with dds_alloc. */
  void (*fill)(void *sample, uint32_t seq, int32_t id, uint32_t payload_size);
  /* Writes the sample's members as JSON members (no braces), e.g. "\"seq\":1,...". */
  void (*print)(FILE *out, const void *sample);
} peer_type;

/* The type named on the command line, or null. */
const peer_type *peer_type_find(const char *name);
/* "keyed|unkeyed|appendable|mutable" */
const char *peer_type_choices(void);

/* The payload byte at index i of sample seq: tests rebuild samples from this rule. */
static inline uint8_t peer_payload_byte(uint32_t seq, uint32_t i) { return (uint8_t)((seq + i) & 0xffu); }

int64_t peer_now_ns(void);

#endif
