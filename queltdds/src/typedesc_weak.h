/* The entity layer links the type-description layer weakly: a library built without it still
 * records and replays raw data, only without type resolution, metastring type supports and key
 * hashes. Include after typedesc.h; test a function against null before calling it. */
#ifndef QUELTDDS_SRC_TYPEDESC_WEAK_H
#define QUELTDDS_SRC_TYPEDESC_WEAK_H

#include "typedesc.h"

#pragma weak qdds_metastring_from_typeinfo
#pragma weak cdr_parse
#pragma weak cdr_free_meta
#pragma weak cdr_meta_is_keyed
#pragma weak cdr_meta_needs_xcdr2
#pragma weak cdr_key_hash

#endif
