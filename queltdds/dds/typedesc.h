/* Inside the library: what the entity layer asks of the type-description layer. Only files of
 * queltdds/dds include this; it is the one place where Cyclone's type objects meet our type
 * model. */
#ifndef QUELTDDS_DDS_TYPEDESC_H
#define QUELTDDS_DDS_TYPEDESC_H

#include <stdbool.h>

#include <dds/dds.h>

#include "cdr_meta.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Asked now and then during a type lookup: true ends it (as a failure). */
typedef bool (*qdds_lookup_cancelled)(void *arg);

/* The metastring of the topic type whose COMPLETE type identifier is complete_id: fetches the
 * complete type object of the type and of every type it uses from the remote participant
 * (dds_get_typeobj on participant) and writes them as IDL text. The whole lookup ends by
 * deadline (DDS_NEVER: no bound); cancelled, when not null, is asked about every 100 ms.
 * malloc'ed; null when a type object cannot be had in time or cannot be expressed. Blocks on the
 * network: never call it on a thread of Cyclone's (a listener callback). */
char *qdds_metastring_from_typeid(dds_entity_t participant, const dds_typeid_t *complete_id, dds_time_t deadline,
                                  qdds_lookup_cancelled cancelled, void *arg);

/* The same for the type that typeinfo describes, all of it within timeout from now. */
char *qdds_metastring_from_typeinfo(dds_entity_t participant, const dds_typeinfo_t *typeinfo, dds_duration_t timeout);

#if defined(__cplusplus)
}
#endif

#endif
