/* Inside the library: what the entity layer asks of the type-description layer. Only files of
 * queltdds/dds include this; it is the one place where Cyclone's type objects meet our type
 * model. */
#ifndef QUELTDDS_DDS_TYPEDESC_H
#define QUELTDDS_DDS_TYPEDESC_H

#include <dds/dds.h>

#include "cdr_meta.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* The metastring of the topic type that typeinfo describes: fetches the complete type object of
 * the type and of every type it uses from the remote participant (dds_get_typeobj on
 * participant, each fetch bounded by timeout) and writes them as IDL text. malloc'ed; null when
 * a type object cannot be had or cannot be expressed. Blocks on the network: never call it on a
 * thread of Cyclone's (a listener callback). */
char *qdds_metastring_from_typeinfo(dds_entity_t participant, const dds_typeinfo_t *typeinfo, dds_duration_t timeout);

#if defined(__cplusplus)
}
#endif

#endif
