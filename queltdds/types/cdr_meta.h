/* Inside the library: what the DDS layer (C and C++) asks of a parsed metastring besides the
 * public cdr_ functions: facts about its topic type and the key hash of a payload. */
#ifndef QUELTDDS_TYPES_CDR_META_H
#define QUELTDDS_TYPES_CDR_META_H

#include "queltdds/cdr.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Facts about the topic type of a parsed metastring. */
const char *cdr_meta_type_name(const cdr_meta *meta);   /* scoped, "Module::Type" */
bool cdr_meta_is_keyed(const cdr_meta *meta);
/* True when the type or any type it uses is appendable or mutable or has optional members:
 * writers of such a type send XCDR2. */
bool cdr_meta_needs_xcdr2(const cdr_meta *meta);

#if defined(__cplusplus)
}
#endif

#endif
