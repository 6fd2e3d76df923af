/* Decoding of serialized samples through a metastring (OMG IDL text of a topic type and every
 * type it uses, the topic type annotated @topic), and printing them as text.
 *
 * Bytes and metastrings come from files and from the network: no input crashes, hangs or
 * allocates without bound; a bad input gives the failure result. */
#ifndef QUELTDDS_CDR_H
#define QUELTDDS_CDR_H

#include "queltdds/types.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct cdr_meta cdr_meta;

/* Parses a metastring. On success *meta holds the parsed description (release it with
 * cdr_free_meta) and the result is 0; otherwise *meta is null and the result is not 0. */
QUELTDDS_EXPORT int cdr_parse(cdr_meta **meta, const char *metastring);
QUELTDDS_EXPORT void cdr_free_meta(cdr_meta *meta);

/* Makes the metastring of one type of an IDL file (modules, structs, unions, enums, bitmasks,
 * typedefs, constants; any number of types, @topic not needed): the type named type_name, fully
 * qualified ("a::b::T"), and every type it uses, dependencies first, the type annotated @topic.
 * On success the result is 0 and *metastring holds the text. Otherwise the result is not 0,
 * *metastring is null and *error, when error is not null, holds one line saying why (a parse
 * error names its line: "line 12: expected ';'"). Release both texts with cdr_free_text. */
QUELTDDS_EXPORT int cdr_metastring_from_idl(const char *idl_text, const char *type_name, char **metastring, char **error);
QUELTDDS_EXPORT void cdr_free_text(char *text);

/* Decodes one payload as it travels (4-byte encapsulation header, then the body: XCDR1 plain or
 * parameter list, XCDR2 plain, delimited or parameter list, either byte order) into an object
 * that only cdr_dump_data_v2 and cdr_free read. The sample takes the whole payload: bytes beyond
 * it and the padding after it mean that the type does not fit them, a failure as well. On
 * failure *obj stays null, result not 0. */
QUELTDDS_EXPORT int xcdr_deserialize(const cdr_meta *meta, const void *bytes, uint32_t size, void **obj);
QUELTDDS_EXPORT void cdr_free(const cdr_meta *meta, void *obj);

/* The XTypes key hash of one payload (encapsulation header included): the key members
 * serialized big-endian in XCDR2 form, or its MD5 when that is longer than 16 bytes; it names
 * the sample's instance. Returns 0 and fills hash, or not 0 (hash untouched) when the payload
 * cannot be decoded. */
QUELTDDS_EXPORT int cdr_key_hash(const cdr_meta *meta, const void *payload, uint32_t size, uint8_t hash[16]);

/* Receives text: the context, the characters and their count (no terminator counted).
 * Returns 1 to go on. */
typedef int (*cdr_dump_callback)(void *context, const char *text, size_t length);

/* Prints a decoded object. Mode 3: indented JSON, member names as keys in declaration order,
 * enums by name, unions as their selected member, 64-bit integers exact, absent optionals as
 * null; the whole text is handed to the callback in one call. Returns 0 on success. */
QUELTDDS_EXPORT int cdr_dump_data_v2(const cdr_meta *meta, const void *obj, cdr_dump_callback callback, void *context, int mode);

/* How cdr_write_json writes a sample. */
typedef struct cdr_json_options {
  /* The most elements written of each sequence and each array dimension; 0: all. A longer one
   * shows its first max_elements elements, then one string element "\u2026 N more" (U+2026, a
   * space, the number of elements left out, " more"), so that the text stays valid JSON. */
  uint32_t max_elements;
  /* 0: compact, no whitespace at all (as `rnr dump` prints); 1: indented as cdr_dump_data_v2. */
  int indented;
  /* When not null: receives the number of elements that max_elements left out, in all. */
  uint64_t *left_out;
} cdr_json_options;

enum {
  CDR_JSON_OK = 0,
  CDR_JSON_NOT_DECODABLE = 1, /* the payload does not fit the type: nothing was written */
  CDR_JSON_STOPPED = 2,       /* the sink returned something other than 1: the text is cut short */
  CDR_JSON_FAILED = 3         /* bad arguments, or memory ran out: the text may be cut short */
};

/* Writes the JSON text of one payload (as xcdr_deserialize takes it) straight from its bytes,
 * without a decoded object: the text of cdr_dump_data_v2's mode 3, compact or indented, handed
 * to sink in chunks of about 64 KiB, so that memory stays bounded whatever the sample's size.
 * The payload is checked whole before the first chunk, as xcdr_deserialize checks it; a payload
 * that does not fit the type writes nothing. options null: compact, every element. Returns one
 * of the CDR_JSON_ codes. */
QUELTDDS_EXPORT int cdr_write_json(const cdr_meta *meta, const void *payload, size_t size,
                                   const cdr_json_options *options, cdr_dump_callback sink, void *context);

#if defined(__cplusplus)
}
#endif

#endif
