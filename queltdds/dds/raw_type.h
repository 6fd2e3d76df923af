/* The raw type of the library on Cyclone DDS: a sertype whose samples are serialized payloads
 * (4-byte encapsulation header, then the body), kept exactly as they travelled. A raw sertype
 * knows no type; it only knows whether the type is keyed and, when a metastring was registered,
 * how to compute a payload's key hash. */
#ifndef QUELTDDS_DDS_RAW_TYPE_H
#define QUELTDDS_DDS_RAW_TYPE_H

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>

#include "queltdds/cdr.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* A serialized sample held by the raw type. payload (in the same allocation, right after the
 * struct) is size bytes, followed by zero padding up to a multiple of 4 (Cyclone may copy the
 * aligned length). */
typedef struct qdds_raw_serdata {
  struct ddsi_serdata c;
  uint64_t arrival;  /* process-wide order in which samples were made: readers hand them out so */
  uint32_t size;
  bool has_keyhash;
  unsigned char keyhash[16];
  unsigned char *payload;
  /* The writer's sequence number of the sample, from the DATA or DATA_FRAG submessage it came
   * in; 0 when it did not come from the network. */
  uint64_t writer_sn;
} qdds_raw_serdata;

/* A new raw sertype under type_name, with one reference for the caller (hand it to
 * dds_create_topic_sertype). key_meta, when not null, computes key hashes of written samples;
 * it must outlive the sertype. */
struct ddsi_sertype *qdds_raw_sertype_new(const char *type_name, bool keyed, const cdr_meta *key_meta);

/* A serdata for writing: a copy of payload (size bytes, header included) with, for keyed types
 * with a key meta, the payload's key hash. Null when size < 4 or memory runs out. */
struct ddsi_serdata *qdds_raw_serdata_for_write(const struct ddsi_sertype *type, const void *payload, uint32_t size);

#if defined(__cplusplus)
}
#endif

#endif
