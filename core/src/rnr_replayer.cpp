// The replayer's C interface: a handle is the Replayer itself.
#include "rnr/rnr_replayer.h"

#include <new>
#include <string>
#include <vector>

#include "rnr/logging.h"
#include "rnr/replayer.h"

using rnr::core::replay::Replayer;

namespace {

Replayer *AsReplayer(rnr_replayer *handle) { return reinterpret_cast<Replayer *>(handle); }

}  // namespace

extern "C" {

rnr_replayer *rnr_replayer_create(const char *file_path, int domain_id) {
  return rnr_replayer_create_with_idl(file_path, domain_id, nullptr, 0);
}

rnr_replayer *rnr_replayer_create_with_idl(const char *file_path, int domain_id, const char *const *idl_paths,
                                           size_t idl_count) {
  if (file_path == nullptr || (idl_paths == nullptr && idl_count > 0)) return nullptr;
  Replayer *replayer = new (std::nothrow) Replayer();
  if (replayer == nullptr) return nullptr;
  bool ready = false;
  try {
    std::vector<std::string> files;
    for (size_t i = 0; i < idl_count; ++i) files.emplace_back(idl_paths[i] != nullptr ? idl_paths[i] : "");
    rnr::core::IdlTypes idl_types;
    std::string error;
    if (!idl_types.Load(files, &error)) {
      RNR_LOG(4, "Replayer Cannot use the IDL files: %s", error.c_str());
    } else {
      ready = replayer->Init(file_path, domain_id, files.empty() ? nullptr : &idl_types);
    }
  } catch (const std::bad_alloc &) {
    ready = false;
  }
  if (!ready) {
    delete replayer;
    return nullptr;
  }
  return reinterpret_cast<rnr_replayer *>(replayer);
}

void rnr_replayer_set_on_replay_finished(rnr_replayer *replayer, rnr_replayer_finished_handler handler) {
  if (replayer != nullptr) AsReplayer(replayer)->SetReplayFinishedHandler(handler);
}

void rnr_replayer_set_on_sample_written(rnr_replayer *replayer, void *context,
                                        rnr_replayer_sample_written_handler handler) {
  if (replayer == nullptr) return;
  if (handler == nullptr) {
    AsReplayer(replayer)->SetSampleWrittenObserver(nullptr);
    return;
  }
  AsReplayer(replayer)->SetSampleWrittenObserver([context, handler](const rnr::core::replay::WrittenSample &written) {
    // Topic names come from the replayer's own strings, which end in a NUL.
    const rnr_replayer_written_sample sample{written.row_id, written.topic_id, written.topic_name.data(),
                                             written.recorded_ns, written.written_ns, written.ok};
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

void rnr_replayer_destroy(rnr_replayer *replayer) { delete AsReplayer(replayer); }

}  // extern "C"
