/* C interface of the recording engine. A handle is the recorder itself; every function but
 * create and destroy takes a handle that create returned and destroy has not yet taken. */
#ifndef RNR_RECORDER_H
#define RNR_RECORDER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct rnr_recorder rnr_recorder;
struct _dds_TypeSupport;

/* Called on a DDS thread for every stored sample: the recorder, the context given with the
 * handler, the topic's delivered type support (may be null), the sample's serialized bytes
 * (valid during the call only) and their length. */
typedef void (*rnr_recorder_data_received_handler)(rnr_recorder *recorder, void *context,
                                                   struct _dds_TypeSupport *type_support,
                                                   const void *data, uint32_t length);

/* Joins domain_id and creates or opens the record file at file_path (null or empty: a name from
 * the local time, ddsrnr_YYYY_MM_DD-HH_MM_SS.sqlite3 in the working directory). Null on failure. */
rnr_recorder *rnr_recorder_create(int domain_id, const char *file_path, bool record_all);
/* How the record file is written while the recording runs; either way commits are grouped in
 * spans of 250 ms (a crash loses at most that much), and the file is an ordinary SQLite file
 * with a rollback journal once the recording is saved. */
typedef enum rnr_journal {
  /* A write-ahead log beside the file: a program that reads the file meanwhile never delays
   * the recording, but every byte is written twice (into the log, then into the file). What
   * rnr_recorder_create uses. */
  RNR_JOURNAL_WRITE_AHEAD_LOG = 0,
  /* The rollback journal: every byte is written once (pages appended to the file need no
   * journal), but a program that reads the file meanwhile delays the next commit until it lets
   * go, and each commit writes the pages it changes twice (journal, file). */
  RNR_JOURNAL_ROLLBACK = 1
} rnr_journal;
/* rnr_recorder_create with the choice of journal. */
rnr_recorder *rnr_recorder_create_with_journal(int domain_id, const char *file_path, bool record_all,
                                               rnr_journal journal);
/* Records the topic from now on. A null or empty type_name records it with whatever type its
 * writers announce (a topics row per type, made when a writer appears). */
bool rnr_recorder_add_topic(rnr_recorder *recorder, const char *topic_name, const char *type_name);
/* Records every topic whose name the regular expression (ECMAScript) matches anywhere, or with
 * exclude, leaves out such topics that record_all or an inclusion would record (topics added by
 * name are always recorded). False, with an error logged, when the expression does not compile. */
bool rnr_recorder_add_topic_pattern(rnr_recorder *recorder, const char *pattern, bool exclude);
/* Reads IDL files whose types describe writers that offer no type information, looked up by
 * the type name a writer announces. False, with an error logged naming the file, when one cannot
 * be read or parsed; then none of them is used. Before start. */
bool rnr_recorder_set_idl_files(rnr_recorder *recorder, const char *const *paths, size_t count);
/* Bytes of captured samples that may wait to be written into the file (default 32 MiB; 0: no
 * bound). When they are reached the recorder stops taking samples from DDS until the file has
 * caught up: reliable writers are slowed down, best-effort samples beyond what each reader keeps
 * (256) are lost and counted. */
void rnr_recorder_set_buffer_size(rnr_recorder *recorder, uint64_t bytes);
/* How long the type of a writer that offers type information may be looked up before its
 * topic is recorded without a type description (the samples are recorded from the start either
 * way; default 2 s; 0: writers are recorded with the types they bring or none). Before start. */
void rnr_recorder_set_type_lookup_timeout(rnr_recorder *recorder, int64_t timeout_ns);
/* Splits a long recording into parts: once the samples of the part under way take max_bytes in
 * the file, or the part has lasted max_duration_ns (0: no such bound), the part is saved, whole
 * and valid, as the file's name with _001, _002, ... before its extension, and the file goes on
 * with the next part; every sample is in exactly one part. The file itself holds the last part
 * (rename it once the recorder is destroyed). Parts that cannot be saved (the name is taken)
 * end the splitting, and the file keeps everything from there on. */
void rnr_recorder_set_split(rnr_recorder *recorder, uint64_t max_bytes, uint64_t max_duration_ns);
/* The number of parts saved so far. */
size_t rnr_recorder_get_part_count(rnr_recorder *recorder);
/* Records only writers in partitions that the patterns added cover (DDS partition patterns;
 * "" is the default partition, which "*" does not cover); without any, writers in every
 * partition, the default one included. Before the first start; false after it. */
bool rnr_recorder_add_partition(rnr_recorder *recorder, const char *pattern);
bool rnr_recorder_start_record(rnr_recorder *recorder);
void rnr_recorder_stop_record(rnr_recorder *recorder);
/* Writes everything captured so far into the file. */
bool rnr_recorder_save_record(rnr_recorder *recorder);
void rnr_recorder_set_on_data_received(rnr_recorder *recorder, void *context,
                                       rnr_recorder_data_received_handler handler);
/* One recorded topic in rnr_recorder_status. */
typedef struct rnr_recorder_topic_status {
  const char *topic_name;
  const char *type_name;
  uint64_t stored; /* samples committed to the file */
  uint64_t lost;   /* samples the file could not take, and samples DDS lost on the way or refused
                    * (best-effort) while the recorder waited for the file */
} rnr_recorder_topic_status;

/* What the file holds of the recording so far. */
typedef struct rnr_recorder_status {
  uint64_t stored;
  uint64_t lost;
  /* Null while the file takes every sample; else why it stopped taking them (a full disk, say:
   * the file and the free space there). Samples are then counted lost; stop the recording. */
  const char *error;
  size_t topic_count;
  const rnr_recorder_topic_status *topics; /* in the order of their topics rows */
  /* What was asked for and is not being recorded, one sentence each, oldest first: a topic
   * named that no writer announced once discovery had its time, a pattern that matched nothing,
   * a writer left out and why. Notes only grow: a caller that shows them shows the new ones. */
  size_t note_count;
  const char *const *notes;
  /* Samples that the readers held when the recording stopped (acknowledged to their writers,
   * not yet taken), taken for the file by the stops so far, and how long that took. Samples
   * written before a stop that could not be taken within its time are counted in lost. */
  uint64_t stored_at_stop;
  int64_t stop_store_ns;
  /* The size of the file (of its current part, when split) with everything committed so far:
   * what it will take on the disk, whatever a write-ahead log beside it holds meanwhile. */
  uint64_t file_bytes;
} rnr_recorder_status;

/* Fills *status. What it points to stays valid until the next call on this recorder or its
 * destruction; call it from one thread at a time. */
bool rnr_recorder_get_status(rnr_recorder *recorder, rnr_recorder_status *status);
/* Null is allowed and does nothing. */
void rnr_recorder_destroy(rnr_recorder *recorder);

#if defined(__cplusplus)
}
#endif

#endif
