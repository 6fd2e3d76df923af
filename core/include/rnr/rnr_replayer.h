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

/* ---- Replay settings, controls while playing, progress ---- */

/* Where a replay starts: at the first sample it plays, at an offset from the file's first sample,
 * or at an absolute time (nanoseconds since the Unix epoch, the file's clock). */
typedef enum rnr_replay_start_kind {
  RNR_REPLAY_START_FIRST_SAMPLE = 0,
  RNR_REPLAY_START_OFFSET = 1,
  RNR_REPLAY_START_TIME = 2
} rnr_replay_start_kind;

/* Where it ends: at the end of the data, a duration after its start, or before an absolute time. */
typedef enum rnr_replay_end_kind {
  RNR_REPLAY_END_OF_DATA = 0,
  RNR_REPLAY_END_DURATION = 1,
  RNR_REPLAY_END_TIME = 2
} rnr_replay_end_kind;

/* A recorded topic published under another name; the type stays. */
typedef struct rnr_replay_remap {
  const char *from; /* the recorded topic name */
  const char *to;   /* the name it is published under */
} rnr_replay_remap;

/* Which source timestamp the replayed samples carry. */
typedef enum rnr_replay_source_time {
  RNR_REPLAY_SOURCE_TIME_AUTO = 0,     /* the recorded one where the file has it, else the replay's */
  RNR_REPLAY_SOURCE_TIME_RECORDED = 1, /* the one each sample's writer gave it; the replay's where
                                          the file does not have it */
  RNR_REPLAY_SOURCE_TIME_REPLAY = 2    /* the time of the replay's write */
} rnr_replay_source_time;

#define RNR_REPLAY_RATE_MIN 0.01
#define RNR_REPLAY_RATE_MAX 100.0

/* Everything a front end can choose for a replay. rnr_replay_settings_init fills in the
 * defaults: domain 0, rate 1, one round, the whole file, every topic under its own name, the
 * default wait for readers, no start delay. Strings and arrays are borrowed: they need to live
 * only until rnr_replayer_create_with_settings returns. */
typedef struct rnr_replay_settings {
  int domain_id;
  double rate;                 /* factor on the recorded gaps, RNR_REPLAY_RATE_MIN..MAX */
  bool as_fast_as_possible;    /* no pacing, storage order kept; rate is then ignored */
  int32_t rounds;              /* times the selection is played; 0: until stopped. A round
                                  follows the last one's last sample by the mean recorded gap */
  rnr_replay_start_kind start_kind;
  int64_t start_ns;            /* the offset or the time, per start_kind */
  rnr_replay_end_kind end_kind;
  int64_t end_ns;              /* the duration or the time, per end_kind */
  const char *const *topics;   /* topic names to play (exact) */
  size_t topic_count;
  const char *const *include_patterns; /* ECMAScript patterns found anywhere in a topic name */
  size_t include_count;
  const char *const *exclude_patterns; /* leave matching topics out (not those named in topics) */
  size_t exclude_count;
  const rnr_replay_remap *remaps;
  size_t remap_count;
  int64_t wait_for_readers_ns; /* as rnr_replayer_set_wait_for_readers */
  int64_t start_delay_ns;      /* as rnr_replayer_set_start_delay */
  const char *const *idl_paths; /* as rnr_replayer_create_with_idl */
  size_t idl_count;
  rnr_replay_source_time source_time;
  /* Each sample is written into the partitions its writer was recorded in, but for these: a
   * recorded partition (from) written as another (to), or left out where `to` is empty (a writer
   * left with no partition writes into the default one). */
  const rnr_replay_remap *partition_remaps;
  size_t partition_remap_count;
  bool default_partition_only; /* every sample into the default partition */
} rnr_replay_settings;

void rnr_replay_settings_init(rnr_replay_settings *settings);

/* Opens the record file and creates one writer per selected topic that has samples in the
 * selected range. Null, with an error logged that says what is wrong, when a setting is out of
 * range, a pattern is not a regular expression, a named or remapped topic is not in the file, the
 * selection holds no sample, or as rnr_replayer_create_with_idl. */
rnr_replayer *rnr_replayer_create_with_settings(const char *file_path, const rnr_replay_settings *settings);

/* While a replay runs. Step: pauses a running replay, then writes the next sample at once; the
 * replay stays paused. Seek: continues from position_ns (nanoseconds from the replay's start
 * point, in the current round, clamped to 0..round length); the sample that was waiting is
 * dropped, the schedule anchors at the new position, paused stays paused. */
void rnr_replayer_step(rnr_replayer *replayer);
void rnr_replayer_seek(rnr_replayer *replayer, int64_t position_ns);

typedef struct rnr_replay_progress {
  int32_t state;             /* 0 created, 1 running, 2 paused, 3 stopped */
  bool finished;             /* the replay thread has ended (end of data, stop or error) */
  bool failed;               /* a read error ended it, or samples could not be written */
  int64_t position_ns;       /* recorded time reached, from the start point, in this round */
  int64_t round_length_ns;   /* recorded time one round covers */
  int32_t round;             /* the round being played, from 1 */
  int32_t rounds;            /* as set; 0: until stopped */
  uint64_t samples_per_round; /* samples of the selection in one round */
  uint64_t samples_written;  /* successful writes so far */
  uint64_t samples_failed;   /* samples that could not be written so far */
  size_t topic_count;        /* entries for rnr_replayer_get_topic_progress */
  /* Samples of transient-local writers recorded before the start point (or a seek target)
   * written again ahead of the first scheduled sample, so that late-joining readers find the
   * latest of each instance; not part of samples_written. */
  uint64_t samples_reoffered;
  bool recorded_source_time; /* the samples carry their recorded source timestamps */
} rnr_replay_progress;

typedef struct rnr_replay_topic_progress {
  const char *recorded_name;  /* valid while the replayer exists */
  const char *replayed_name;  /* after remapping */
  const char *type_name;
  bool has_writer;            /* false: its writer could not be made, all its samples fail */
  uint64_t samples_per_round;
  uint64_t samples_written;
  uint64_t samples_failed;
} rnr_replay_topic_progress;

/* From any thread. False (out unchanged) for a null argument or an index out of range. */
bool rnr_replayer_get_progress(rnr_replayer *replayer, rnr_replay_progress *out);
bool rnr_replayer_get_topic_progress(rnr_replayer *replayer, size_t index, rnr_replay_topic_progress *out);
/* The read error that ended the replay, as text, into buffer (cut to size, NUL-terminated);
 * returns its full length, 0 when there was none. */
size_t rnr_replayer_get_error(rnr_replayer *replayer, char *buffer, size_t size);

#if defined(__cplusplus)
}
#endif

#endif
