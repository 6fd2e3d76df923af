/* C interface of the replay engine. A handle is the replayer itself. */
#ifndef RNR_REPLAYER_H
#define RNR_REPLAYER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct rnr_replayer rnr_replayer;

/* One sample the replay has written (or tried to). */
typedef struct rnr_replayer_written_sample {
  int64_t row_id;          /* data._id */
  uint32_t topic_id;       /* topics._id */
  const char *topic_name;  /* valid during the call */
  int64_t recorded_ns;     /* its recorded timestamp, nanoseconds since the Unix epoch */
  int64_t written_ns;      /* monotonic clock time just before the write, nanoseconds */
  bool ok;                 /* the write succeeded */
} rnr_replayer_written_sample;

/* Called on the replay thread after each write, with the context given when it was set. It must
 * return quickly and must not stop or destroy the replayer. */
typedef void (*rnr_replayer_sample_written_handler)(void *context, const rnr_replayer_written_sample *sample);

/* Called once on the replay thread when a replay ends (end of the data or stop), with the
 * replayer handle. It must not stop or destroy the replayer. */
typedef void (*rnr_replayer_finished_handler)(void *replayer);

/* Opens the record file at file_path (not null) and creates one writer per recorded topic that
 * holds samples on domain_id. Null on failure. */
rnr_replayer *rnr_replayer_create(const char *file_path, int domain_id);
/* The same, with IDL files whose types describe the topics recorded without a type description
 * (looked up by the recorded type name): their writers then offer that type. Null, with an error
 * logged naming the file, when one cannot be read or parsed. */
rnr_replayer *rnr_replayer_create_with_idl(const char *file_path, int domain_id, const char *const *idl_paths,
                                           size_t idl_count);
void rnr_replayer_set_on_replay_finished(rnr_replayer *replayer, rnr_replayer_finished_handler handler);
/* Before start; a null handler removes it. */
void rnr_replayer_set_on_sample_written(rnr_replayer *replayer, void *context,
                                        rnr_replayer_sample_written_handler handler);
/* Before start. Before its first sample a replay waits for discovery to report the readers on
 * the domain and for its writers to match those of their topics, at most max_wait_ns
 * nanoseconds (default RNR_REPLAYER_DEFAULT_WAIT_FOR_READERS_NS); 0 (or less) does not wait.
 * A stop or destroy ends the wait at once. */
#define RNR_REPLAYER_DEFAULT_WAIT_FOR_READERS_NS INT64_C(3000000000)
void rnr_replayer_set_wait_for_readers(rnr_replayer *replayer, int64_t max_wait_ns);
/* Before start: a fixed delay after that wait, before the first sample; 0 (the default) or less
 * adds none. */
void rnr_replayer_set_start_delay(rnr_replayer *replayer, int64_t delay_ns);
void rnr_replayer_start_replay(rnr_replayer *replayer);
void rnr_replayer_pause_replay(rnr_replayer *replayer);
void rnr_replayer_resume_replay(rnr_replayer *replayer);
/* Returns after the replay thread has ended. */
void rnr_replayer_stop_replay(rnr_replayer *replayer);
/* Null is allowed and does nothing. */
void rnr_replayer_destroy(rnr_replayer *replayer);

#if defined(__cplusplus)
}
#endif

#endif
