/* Inside the library: what the entity layer asks of the type-description layer. Only files of
 * queltdds/src include this; it is the one place where Cyclone's type objects meet our type
 * model. */
#ifndef QUELTDDS_SRC_TYPEDESC_H
#define QUELTDDS_SRC_TYPEDESC_H

#include <dds/dds.h>

#include "queltdds/cdr.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* The metastring of the topic type that typeinfo describes: fetches the complete type object of
 * the type and of every type it uses from the remote participant (dds_get_typeobj on
 * participant, each fetch bounded by timeout) and writes them as IDL text. malloc'ed; null when
 * a type object cannot be had or cannot be expressed. Blocks on the network: never call it on a
 * thread of Cyclone's (a listener callback). */
char *qdds_metastring_from_typeinfo(dds_entity_t participant, const dds_typeinfo_t *typeinfo, dds_duration_t timeout);

/* Facts about the topic type of a parsed metastring. */
const char *cdr_meta_type_name(const cdr_meta *meta);   /* scoped, "Module::Type" */
bool cdr_meta_is_keyed(const cdr_meta *meta);
/* True when the type or any type it uses is appendable or mutable or has optional members:
 * writers of such a type send XCDR2. */
bool cdr_meta_needs_xcdr2(const cdr_meta *meta);

/* The XTypes key hash of one serialized payload (encapsulation header included): the key
 * members serialized big-endian in XCDR2 form, or its MD5 when that is longer than 16 bytes.
 * Returns 0 and fills hash, or not 0 (hash untouched) when the payload cannot be decoded. */
int cdr_key_hash(const cdr_meta *meta, const void *payload, uint32_t size, uint8_t hash[16]);

#if defined(__cplusplus)
}
#endif

#endif
