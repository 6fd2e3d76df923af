// The recorder's C interface: a handle is the Recorder itself.
#include "rnr/rnr_recorder.h"

#include <new>

#include "rnr/recorder.h"

using rnr::core::record::Recorder;

namespace {

Recorder *AsRecorder(rnr_recorder *handle) { return reinterpret_cast<Recorder *>(handle); }

}  // namespace

extern "C" {

rnr_recorder *rnr_recorder_create(int domain_id, const char *file_path, bool record_all) {
  Recorder *recorder = new (std::nothrow) Recorder();
  if (recorder == nullptr) return nullptr;
  bool ready = false;
  try {
    ready = recorder->Init(domain_id, file_path != nullptr ? file_path : "", record_all);
  } catch (const std::bad_alloc &) {
    ready = false;
  }
  if (!ready) {
    delete recorder;
    return nullptr;
  }
  return reinterpret_cast<rnr_recorder *>(recorder);
}

bool rnr_recorder_add_topic(rnr_recorder *recorder, const char *topic_name, const char *type_name) {
  if (recorder == nullptr || topic_name == nullptr || type_name == nullptr) return false;
  try {
    return AsRecorder(recorder)->AddTopic(topic_name, type_name);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool rnr_recorder_start_record(rnr_recorder *recorder) {
  if (recorder == nullptr) return false;
  return AsRecorder(recorder)->Start();
}

void rnr_recorder_stop_record(rnr_recorder *recorder) {
  if (recorder != nullptr) AsRecorder(recorder)->Stop();
}

bool rnr_recorder_save_record(rnr_recorder *recorder) {
  if (recorder == nullptr) return false;
  AsRecorder(recorder)->Flush();
  return true;
}

void rnr_recorder_set_on_data_received(rnr_recorder *recorder, void *context,
                                       rnr_recorder_data_received_handler handler) {
  if (recorder != nullptr) AsRecorder(recorder)->SetDataReceivedHandler(context, handler);
}

void rnr_recorder_destroy(rnr_recorder *recorder) { delete AsRecorder(recorder); }

}  // extern "C"
