// The recorder's C interface: a handle is the Recorder itself.
#include "rnr/rnr_recorder.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rnr/logging.h"
#include "rnr/recorder.h"

using rnr::core::record::Recorder;

namespace {

// Undoes the cast made in rnr_recorder_create_with_journal, so it is valid only for handles that
// came from there. A null handle stays null, and callers test for it before using the result.
Recorder *AsRecorder(rnr_recorder *handle) { return reinterpret_cast<Recorder *>(handle); }

}  // namespace

extern "C" {

rnr_recorder *rnr_recorder_create(int domain_id, const char *file_path, bool record_all) {
  return rnr_recorder_create_with_journal(domain_id, file_path, record_all, RNR_JOURNAL_WRITE_AHEAD_LOG);
}

rnr_recorder *rnr_recorder_create_with_journal(int domain_id, const char *file_path, bool record_all,
                                               rnr_journal journal) {
  Recorder *recorder = new (std::nothrow) Recorder();
  if (recorder == nullptr) return nullptr;
  bool ready = false;
  try {
    // A null path is passed on as an empty string. The last argument is true only for
    // RNR_JOURNAL_ROLLBACK, so any other journal value takes the same path as the write-ahead log.
    ready = recorder->Init(domain_id, file_path != nullptr ? file_path : "", record_all,
                           journal == RNR_JOURNAL_ROLLBACK);
  } catch (const std::bad_alloc &) {
    // Running out of memory is treated like an Init that returned false, so both go through the
    // one delete below and the caller gets null instead of a half-built recorder.
    ready = false;
  }
  if (!ready) {
    delete recorder;
    return nullptr;
  }
  return reinterpret_cast<rnr_recorder *>(recorder);
}

bool rnr_recorder_add_topic(rnr_recorder *recorder, const char *topic_name, const char *type_name) {
  // The topic name is required and may not be empty, while the type name is optional: null becomes
  // an empty string.
  if (recorder == nullptr || topic_name == nullptr || *topic_name == '\0') return false;
  try {
    return AsRecorder(recorder)->AddTopic(topic_name, type_name != nullptr ? type_name : "");
  } catch (const std::bad_alloc &) {
    return false;
  }
}

void rnr_recorder_set_buffer_size(rnr_recorder *recorder, uint64_t bytes) {
  if (recorder != nullptr) AsRecorder(recorder)->SetQueueLimit(bytes);
}

void rnr_recorder_set_type_lookup_timeout(rnr_recorder *recorder, int64_t timeout_ns) {
  if (recorder != nullptr) AsRecorder(recorder)->SetTypeLookupTimeout(timeout_ns);
}

void rnr_recorder_set_split(rnr_recorder *recorder, uint64_t max_bytes, uint64_t max_duration_ns) {
  if (recorder == nullptr) return;
  try {
    AsRecorder(recorder)->SetSplit(max_bytes, max_duration_ns);
  } catch (const std::bad_alloc &) {
  }
}

size_t rnr_recorder_get_part_count(rnr_recorder *recorder) {
  if (recorder == nullptr) return 0;
  // A result of 0 can also mean a null handle or that memory ran out while the list of parts was
  // being built.
  try {
    return AsRecorder(recorder)->Parts().size();
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

bool rnr_recorder_add_topic_pattern(rnr_recorder *recorder, const char *pattern, bool exclude) {
  if (recorder == nullptr || pattern == nullptr) return false;
  try {
    return AsRecorder(recorder)->AddTopicPattern(pattern, exclude);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool rnr_recorder_set_idl_files(rnr_recorder *recorder, const char *const *paths, size_t count) {
  // A null array is accepted when count is 0, since the loop then never reads it.
  if (recorder == nullptr || (paths == nullptr && count > 0)) return false;
  try {
    std::vector<std::string> files;
    for (size_t i = 0; i < count; ++i) {
      if (paths[i] == nullptr) return false;
      files.emplace_back(paths[i]);
    }
    auto types = std::make_shared<rnr::core::IdlTypes>();
    std::string error;
    // Loading goes into a fresh object, so a null path or a failed load returns before SetIdlTypes
    // and the recorder keeps the types it had.
    if (!types->Load(files, &error)) {
      RNR_LOG(4, "Recorder Cannot use the IDL files: %s", error.c_str());
      return false;
    }
    // An empty list hands over null rather than an empty set of types.
    AsRecorder(recorder)->SetIdlTypes(files.empty() ? nullptr : std::move(types));
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool rnr_recorder_add_partition(rnr_recorder *recorder, const char *pattern) {
  if (recorder == nullptr || pattern == nullptr) return false;
  try {
    return AsRecorder(recorder)->AddPartition(pattern);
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
  // True says only that a handle was given.
  return true;
}

void rnr_recorder_set_on_data_received(rnr_recorder *recorder, void *context,
                                       rnr_recorder_data_received_handler handler) {
  if (recorder != nullptr) AsRecorder(recorder)->SetDataReceivedHandler(context, handler);
}

bool rnr_recorder_get_status(rnr_recorder *recorder, rnr_recorder_status *status) {
  if (recorder == nullptr || status == nullptr) return false;
  try {
    // The C struct receives pointers into this view, which is held by reference so that they
    // outlast the call. Treat them as good only until the next status call on the same recorder or
    // its destruction.
    Recorder::StatusView &view = AsRecorder(recorder)->status_view();
    // The status must be stored before any c_str() is taken, because assigning it replaces the
    // strings the pointers refer to.
    view.status = AsRecorder(recorder)->GetStoreStatus();
    // Without clearing, entries would pile up: two topics polled twice would be reported as four.
    view.topics.clear();
    for (const auto &t : view.status.topics) {
      view.topics.push_back({t.topic_name.c_str(), t.type_name.c_str(), t.stored, t.lost});
    }
    status->stored = view.status.stored;
    status->lost = view.status.lost;
    status->error = view.status.failure ? view.status.failure->c_str() : nullptr;
    status->topic_count = view.topics.size();
    // Taken after the loop, since push_back can move the array. With no topics the pointer may or
    // may not be null, so readers should go by topic_count.
    status->topics = view.topics.data();
    view.notes.clear();
    for (const std::string &note : view.status.notes) view.notes.push_back(note.c_str());
    status->note_count = view.notes.size();
    status->notes = view.notes.data();
    const Recorder::StopStore stop_store = AsRecorder(recorder)->GetStopStore();
    status->stored_at_stop = stop_store.stored;
    status->stop_store_ns = stop_store.ns;
    status->file_bytes = view.status.file_bytes;
    return true;
  } catch (const std::bad_alloc &) {
    // Some fields may already be written by now, so the struct is meaningful only when the call
    // returns true.
    return false;
  }
}

// Deleting null does nothing, so a null handle needs no test here.
void rnr_recorder_destroy(rnr_recorder *recorder) { delete AsRecorder(recorder); }

}  // extern "C"
