// The replayer's C interface: a handle is the Replayer itself.
#include "rnr/rnr_replayer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "rnr/logging.h"
#include "rnr/replayer.h"

using rnr::core::replay::Replayer;
using rnr::core::replay::ReplaySettings;

namespace {

// Undoes the cast made at the end of rnr_replayer_create_with_settings, so it is valid only for
// pointers that came from a create function. A null handle stays null.
Replayer *AsReplayer(rnr_replayer *handle) { return reinterpret_cast<Replayer *>(handle); }

}  // namespace

extern "C" {

rnr_replayer *rnr_replayer_create(const char *file_path, int domain_id) {
  // Null with a count of 0 stands for "no IDL files", a pair the settings check accepts.
  return rnr_replayer_create_with_idl(file_path, domain_id, nullptr, 0);
}

rnr_replayer *rnr_replayer_create_with_idl(const char *file_path, int domain_id, const char *const *idl_paths,
                                           size_t idl_count) {
  rnr_replay_settings settings;
  // Defaults go in first because the init overwrites the whole struct; the three fields set after
  // it then survive, and the rest keep values such as rate 1.0 and one round.
  rnr_replay_settings_init(&settings);
  settings.domain_id = domain_id;
  settings.idl_paths = idl_paths;
  settings.idl_count = idl_count;
  return rnr_replayer_create_with_settings(file_path, &settings);
}

// Clears every field before setting the non-zero defaults, so call it before filling in your own
// values, not after.
void rnr_replay_settings_init(rnr_replay_settings *settings) {
  if (settings == nullptr) return;
  *settings = rnr_replay_settings{};
  settings->rate = 1.0;
  settings->rounds = 1;
  settings->wait_for_readers_ns = RNR_REPLAYER_DEFAULT_WAIT_FOR_READERS_NS;
}

rnr_replayer *rnr_replayer_create_with_settings(const char *file_path, const rnr_replay_settings *settings) {
  // A null path list is refused only when the count claims entries: null with 0 passes, null with
  // 2 does not. Nothing has been allocated yet, so returning here needs no cleanup.
  if (file_path == nullptr || settings == nullptr || (settings->idl_paths == nullptr && settings->idl_count > 0)) {
    return nullptr;
  }
  // The nothrow form turns a failed allocation into a null result, which a C caller can test.
  Replayer *replayer = new (std::nothrow) Replayer();
  if (replayer == nullptr) return nullptr;
  // Becomes true only through Init. A rejected setting, an IDL load failure or a caught exception
  // leaves it false, so they all meet at the single delete below.
  bool ready = false;
  try {
    ReplaySettings replay_settings;
    std::string error;
    rnr::core::IdlTypes idl_types;
    if (!ReplaySettings::FromC(*settings, &replay_settings, &error)) {
      RNR_LOG(4, "Replayer Cannot replay with these settings: %s", error.c_str());
    } else if (!idl_types.Load(replay_settings.idl_paths, &error)) {
      RNR_LOG(4, "Replayer Cannot use the IDL files: %s", error.c_str());
    } else {
      // Without IDL paths Init gets null rather than a pointer to an empty set.
      ready = replayer->Init(file_path, replay_settings, replay_settings.idl_paths.empty() ? nullptr : &idl_types);
    }
  } catch (const std::bad_alloc &) {
    ready = false;
  } catch (const std::regex_error &) {
    ready = false;  // Init checks the patterns first; this is only a last guard at the C border
  }
  if (!ready) {
    delete replayer;
    return nullptr;
  }
  return reinterpret_cast<rnr_replayer *>(replayer);
}

// As in the other void calls here, a null handle makes this a no-op.
void rnr_replayer_step(rnr_replayer *replayer) {
  if (replayer != nullptr) AsReplayer(replayer)->Step();
}

void rnr_replayer_seek(rnr_replayer *replayer, int64_t position_ns) {
  if (replayer != nullptr) AsReplayer(replayer)->Seek(position_ns);
}

bool rnr_replayer_get_progress(rnr_replayer *replayer, rnr_replay_progress *out) {
  if (replayer == nullptr || out == nullptr) return false;
  // One Progress() result feeds the whole struct. The initializer below is positional, so its
  // order must follow the field order of rnr_replay_progress.
  const rnr::core::replay::ReplayProgress p = AsReplayer(replayer)->Progress();
  *out = rnr_replay_progress{p.state,         p.finished,          p.failed,          p.position_ns,
                             p.round_length_ns, p.round,           p.rounds,          p.samples_per_round,
                             p.samples_written, p.samples_failed,  p.topic_count,
                             p.samples_reoffered, p.recorded_source_time};
  return true;
}

// Callers can count the index up from 0 until this returns false; *out is then left untouched. The
// names point into the TopicInfo strings and are not copies: don't free them, and copy them if
// they must outlive the replayer.
bool rnr_replayer_get_topic_progress(rnr_replayer *replayer, size_t index, rnr_replay_topic_progress *out) {
  if (replayer == nullptr || out == nullptr) return false;
  const std::vector<const rnr::core::replay::TopicInfo *> topics = AsReplayer(replayer)->Topics();
  if (index >= topics.size()) return false;
  const rnr::core::replay::TopicInfo &t = *topics[index];
  *out = rnr_replay_topic_progress{t.recorded_name.c_str(), t.topic_name.c_str(), t.type_name.c_str(),
                                   t.data_writer != nullptr, t.samples_per_round, t.written.load(), t.failed.load()};
  return true;
}

// Returns the full length without the NUL, even when the text was cut, so a null buffer asks for
// the size alone.
size_t rnr_replayer_get_error(rnr_replayer *replayer, char *buffer, size_t size) {
  if (replayer == nullptr) return 0;
  const std::string error = AsReplayer(replayer)->ReadError();
  if (buffer != nullptr && size > 0) {
    // One byte is kept for the NUL; size is above 0 here, so the subtraction cannot wrap. With
    // size 8 and a 20-character error, 7 characters are copied and 20 is returned.
    const size_t n = std::min(size - 1, error.size());
    std::memcpy(buffer, error.data(), n);
    buffer[n] = '\0';
  }
  return error.size();
}

void rnr_replayer_set_on_replay_finished(rnr_replayer *replayer, rnr_replayer_finished_handler handler) {
  if (replayer != nullptr) AsReplayer(replayer)->SetReplayFinishedHandler(handler);
}

void rnr_replayer_set_on_sample_written(rnr_replayer *replayer, void *context,
                                        rnr_replayer_sample_written_handler handler) {
  if (replayer == nullptr) return;
  // Clears the observer instead of wrapping the null, since the lambda below calls its handler
  // unchecked.
  if (handler == nullptr) {
    AsReplayer(replayer)->SetSampleWrittenObserver(nullptr);
    return;
  }
  // Context and handler are captured by value, but what context points to must stay alive while
  // the observer is installed.
  AsReplayer(replayer)->SetSampleWrittenObserver([context, handler](const rnr::core::replay::WrittenSample &written) {
    // Topic names come from the replayer's own strings, which end in a NUL.
    const rnr_replayer_written_sample sample{written.row_id, written.topic_id, written.topic_name.data(),
                                             written.recorded_ns, written.written_ns, written.ok};
    // The sample lives on this stack frame, so the handler must copy what it wants to keep.
    handler(context, &sample);
  });
}

void rnr_replayer_set_wait_for_readers(rnr_replayer *replayer, int64_t max_wait_ns) {
  if (replayer != nullptr) AsReplayer(replayer)->SetWaitForReaders(max_wait_ns);
}

void rnr_replayer_set_start_delay(rnr_replayer *replayer, int64_t delay_ns) {
  if (replayer != nullptr) AsReplayer(replayer)->SetStartDelay(delay_ns);
}

void rnr_replayer_start_replay(rnr_replayer *replayer) {
  if (replayer == nullptr) return;
  AsReplayer(replayer)->Start();
}

void rnr_replayer_pause_replay(rnr_replayer *replayer) {
  if (replayer != nullptr) AsReplayer(replayer)->Pause();
}

void rnr_replayer_resume_replay(rnr_replayer *replayer) {
  if (replayer != nullptr) AsReplayer(replayer)->Resume();
}

void rnr_replayer_stop_replay(rnr_replayer *replayer) {
  if (replayer != nullptr) AsReplayer(replayer)->Stop();
}

// Deleting null does nothing, hence no check. The handle, and any topic names obtained through it,
// must not be used afterwards.
void rnr_replayer_destroy(rnr_replayer *replayer) { delete AsReplayer(replayer); }

}  // extern "C"
