// Reading and writing: listeners with their dispatch rules, takes with loans (raw and
// built-in), and raw writes.
#include <algorithm>
#include <cstring>

#include "entity.h"
#include "raw_type.h"
#include "sequences.h"

namespace qdds {

namespace {

uint32_t CycloneStateMask(dds_SampleStateMask sample, dds_ViewStateMask view, dds_InstanceStateMask instance) {
  uint32_t m = 0;
  if (sample & 1u) m |= DDS_READ_SAMPLE_STATE;
  if (sample & 2u) m |= DDS_NOT_READ_SAMPLE_STATE;
  if (view & 1u) m |= DDS_NEW_VIEW_STATE;
  if (view & 2u) m |= DDS_NOT_NEW_VIEW_STATE;
  if (instance & 1u) m |= DDS_ALIVE_INSTANCE_STATE;
  if (instance & 2u) m |= DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
  if (instance & 4u) m |= DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
  return m;
}

void PutHandle(dds_InstanceHandle_t &out, uint64_t handle) {
  std::memset(out.value, 0, sizeof out.value);
  for (int i = 0; i < 8; i++) out.value[i] = static_cast<uint8_t>(handle >> (56 - 8 * i));
}

dds_SampleInfo SampleInfoFromCyclone(const dds_sample_info_t &si) {
  dds_SampleInfo out{};
  out.sample_state = si.sample_state == DDS_SST_READ ? 1u : 2u;
  out.view_state = si.view_state == DDS_VST_NEW ? 1u : 2u;
  out.instance_state = si.instance_state == DDS_IST_ALIVE ? 1u : si.instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? 2u : 4u;
  const int64_t ts = si.source_timestamp < 0 ? 0 : si.source_timestamp;
  out.source_timestamp.sec = static_cast<int32_t>(ts / 1000000000);
  out.source_timestamp.nanosec = static_cast<uint32_t>(ts % 1000000000);
  PutHandle(out.instance_handle, si.instance_handle);
  PutHandle(out.publication_handle, si.publication_handle);
  out.disposed_generation_count = static_cast<int32_t>(si.disposed_generation_count);
  out.no_writers_generation_count = static_cast<int32_t>(si.no_writers_generation_count);
  out.sample_rank = static_cast<int32_t>(si.sample_rank);
  out.generation_rank = static_cast<int32_t>(si.generation_rank);
  out.absolute_generation_rank = static_cast<int32_t>(si.absolute_generation_rank);
  out.valid_data = si.valid_data;
  return out;
}

void ReleaseRawLoan(dds_DataSeq *data) {
  for (ddsi_serdata *sd : data->serdatas) ddsi_serdata_unref(sd);
  data->serdatas.clear();
  data->items.clear();
  data->loaner = nullptr;
}

// Moves everything Cyclone holds now into the reader's staged samples, then puts them in
// arrival order. Returns a Cyclone error only when nothing could be taken at all.
dds_return_t RefillLocked(dds_DataReader *rd, uint32_t mask) {
  thread_local std::vector<ddsi_serdata *> sds(kTakeChunk);
  thread_local std::vector<dds_sample_info_t> sis(kTakeChunk);
  const struct ddsi_sertype *own = rd->topic->sertype;
  bool added = false;
  for (;;) {
    const dds_return_t n = dds_takecdr(rd->cyclone, sds.data(), static_cast<uint32_t>(kTakeChunk), sis.data(), mask);
    if (n < 0) return added ? 0 : n;
    for (int32_t i = 0; i < n; i++) {
      ddsi_serdata *sd = sds[static_cast<size_t>(i)];
      if (sd->type != own) {
        // Not ours (should not happen): as our type, through its serialized form.
        ddsi_serdata *conv = ddsi_serdata_ref_as_type(own, sd);
        ddsi_serdata_unref(sd);
        sd = conv;
      }
      try {
        rd->staged.push_back(_dds_DataReader::Staged{sd, sis[static_cast<size_t>(i)]});
        added = true;
      } catch (...) {
        // Out of memory: the samples that cannot be kept are dropped, the rest is handed out.
        if (sd != nullptr) ddsi_serdata_unref(sd);
        for (int32_t j = i + 1; j < n; j++) ddsi_serdata_unref(sds[static_cast<size_t>(j)]);
        return 0;
      }
    }
    if (n < kTakeChunk) break;
  }
  auto by_arrival = [](const _dds_DataReader::Staged &a, const _dds_DataReader::Staged &b) {
    const uint64_t x = a.sd ? reinterpret_cast<const qdds_raw_serdata *>(a.sd)->arrival : 0;
    const uint64_t y = b.sd ? reinterpret_cast<const qdds_raw_serdata *>(b.sd)->arrival : 0;
    return x < y;
  };
  if (!std::is_sorted(rd->staged.begin(), rd->staged.end(), by_arrival)) {
    std::stable_sort(rd->staged.begin(), rd->staged.end(), by_arrival);
  }
  return 0;
}

// Writes the GUID of the matched writer that Cyclone knows by `handle` into `out`; leaves `out`
// as it is when Cyclone no longer knows the writer.
void PutWriterGuidLocked(dds_DataReader *rd, uint64_t handle, dds_InstanceHandle_t &out) {
  auto known = rd->writer_guids.find(handle);
  if (known == rd->writer_guids.end()) {
    dds_builtintopic_endpoint_t *writer = dds_get_matched_publication_data(rd->cyclone, handle);
    if (writer == nullptr) return;
    dds_GUID guid{};
    static_assert(sizeof guid == sizeof writer->key.v, "a GUID is 16 bytes");
    std::memcpy(&guid, writer->key.v, sizeof guid);
    dds_builtintopic_free_endpoint(writer);
    known = rd->writer_guids.emplace(handle, guid).first;
  }
  std::memcpy(out.value, &known->second, sizeof known->second);
}

dds_ReturnCode_t RawTake(dds_DataReader *rd, dds_DataSeq *data, dds_SampleInfoSeq *infos, dds_UnsignedLongSeq *sizes,
                         int32_t max_samples, uint32_t mask) {
  if (data == nullptr || infos == nullptr || max_samples < dds_LENGTH_UNLIMITED) return dds_RETCODE_BAD_PARAMETER;
  if (!rd->enabled || rd->cyclone <= 0) return dds_RETCODE_NOT_ENABLED;
  if (data->loaner != nullptr) return dds_RETCODE_PRECONDITION_NOT_MET;
  if (max_samples == 0) return dds_RETCODE_NO_DATA;
  std::lock_guard<std::mutex> lock(rd->take_mutex);
  const size_t want = max_samples == dds_LENGTH_UNLIMITED ? SIZE_MAX : static_cast<size_t>(max_samples);
  // Staged samples came before anything still in Cyclone: take more only when they run short.
  if (rd->staged.size() < want) {
    const dds_return_t rc = RefillLocked(rd, mask);
    if (rc < 0 && rd->staged.empty()) return FromCyclone(rc);
  }
  if (rd->staged.empty()) {
    rd->drained = true;
    return dds_RETCODE_NO_DATA;
  }
  const size_t n = std::min(want, rd->staged.size());
  try {
    data->items.reserve(n);
    data->serdatas.reserve(n);
    infos->items.reserve(n);
    if (sizes != nullptr) sizes->items.reserve(n);
  } catch (...) {
    return dds_RETCODE_OUT_OF_RESOURCES;
  }
  data->items.clear();
  data->serdatas.clear();
  infos->items.clear();
  if (sizes != nullptr) sizes->items.clear();
  for (size_t i = 0; i < n; i++) {
    const _dds_DataReader::Staged s = rd->staged.front();
    rd->staged.pop_front();
    auto *raw = reinterpret_cast<qdds_raw_serdata *>(s.sd);
    data->serdatas.push_back(s.sd);
    data->items.push_back(raw ? raw->payload : nullptr);
    infos->items.push_back(SampleInfoFromCyclone(s.info));
    infos->items.back().sequence_number = raw ? raw->writer_sn : 0;
    PutWriterGuidLocked(rd, s.info.publication_handle, infos->items.back().publication_handle);
    if (sizes != nullptr) sizes->items.push_back(raw ? raw->size : 0);
  }
  // A refill empties Cyclone; only what is still staged can be left behind.
  rd->drained = rd->staged.empty();
  data->loaner = rd;
  rd->takes.fetch_add(1);
  return dds_RETCODE_OK;
}

}  // namespace

bool ReaderHasSamples(dds_DataReader *rd) {
  if (rd->builtin) return BuiltinHasSamples(rd);
  {
    std::lock_guard<std::mutex> lock(rd->take_mutex);
    if (!rd->staged.empty()) return true;
  }
  return rd->read_condition > 0 && dds_triggered(rd->read_condition) > 0;
}

void DropStaged(dds_DataReader *rd) {
  std::lock_guard<std::mutex> lock(rd->take_mutex);
  for (const _dds_DataReader::Staged &s : rd->staged) {
    if (s.sd != nullptr) ddsi_serdata_unref(s.sd);
  }
  rd->staged.clear();
}

void DispatchDataAvailable(dds_DataReader *rd) {
  ListenerState &ls = rd->ls;
  std::unique_lock<std::mutex> lock(ls.mutex);
  if (ls.closing || !ls.has_listener) return;
  if (ls.running) {
    ls.pending = true;  // the running call goes round once more
    return;
  }
  ls.running = true;
  ls.runner = std::this_thread::get_id();
  for (;;) {
    void (*callback)(dds_DataReader *) = ls.listener.on_data_available;
    ls.pending = false;
    const uint64_t takes_before = rd->takes.load();
    lock.unlock();
    // The callback is C; should it throw all the same, the listener must not stay marked running.
    try {
      callback(rd);
    } catch (...) {
    }
    // Samples left behind are not announced again: call back while the callback makes progress
    // and its last take may have left some. A take that emptied the reader needs no look: what
    // arrives after it calls the listener anew.
    const bool more = rd->takes.load() != takes_before && !rd->drained.load() && ReaderHasSamples(rd);
    lock.lock();
    if (ls.closing || !ls.has_listener) break;
    if (!more && !ls.pending) break;
  }
  ls.running = false;
  ls.runner = std::thread::id();
  ls.idle.notify_all();
}

void CloseListener(dds_DataReader *rd) {
  std::unique_lock<std::mutex> lock(rd->ls.mutex);
  rd->ls.closing = true;
  // A callback that deletes its own reader cannot wait for itself.
  if (rd->ls.runner == std::this_thread::get_id()) return;
  rd->ls.idle.wait(lock, [rd] { return !rd->ls.running; });
}

}  // namespace qdds

using qdds::Kind;

// The C API. A take can run out of memory (the first take of a thread sets up its buffers): it
// then gives dds_RETCODE_OUT_OF_RESOURCES, with the reader's samples where they were.
extern "C" {

dds_ReturnCode_t dds_DataReader_set_listener(dds_DataReader *reader, const dds_DataReaderListener *listener,
                                             dds_StatusMask mask) {
  auto *rd = qdds::AsEntity<dds_DataReader>(reader, Kind::Reader);
  if (rd == nullptr) return dds_RETCODE_BAD_PARAMETER;
  bool has;
  {
    std::unique_lock<std::mutex> lock(rd->ls.mutex);
    if (rd->ls.closing) return dds_RETCODE_ALREADY_DELETED;
    has = listener != nullptr && (mask & dds_DATA_AVAILABLE_STATUS) && listener->on_data_available != nullptr;
    rd->ls.listener = has ? *listener : dds_DataReaderListener{};
    rd->ls.has_listener = has;
    // Switched off, the old listener's callback has ended when this returns, so its caller may
    // free what the callback uses (but a callback that switches off its own listener goes on).
    if (!has && rd->ls.runner != std::this_thread::get_id()) {
      rd->ls.idle.wait(lock, [rd] { return !rd->ls.running; });
    }
  }
  if (has && rd->builtin) qdds::UseBuiltinReader(rd);
  if (has && rd->enabled && qdds::ReaderHasSamples(rd)) qdds::KickReader(rd);
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_DataReader_take(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos,
                                     int32_t max_samples, dds_SampleStateMask sample_states,
                                     dds_ViewStateMask view_states, dds_InstanceStateMask instance_states) try {
  auto *rd = qdds::AsEntity<dds_DataReader>(reader, Kind::Reader);
  if (rd == nullptr) return dds_RETCODE_BAD_PARAMETER;
  if (rd->builtin) {
    qdds::UseBuiltinReader(rd);
    return qdds::BuiltinTake(rd, data, infos, max_samples);
  }
  // A raw reader's typed sample is its serialized payload.
  return qdds::RawTake(rd, data, infos, nullptr, max_samples,
                       qdds::CycloneStateMask(sample_states, view_states, instance_states));
} catch (...) {
  return dds_RETCODE_OUT_OF_RESOURCES;
}

dds_ReturnCode_t dds_DataReader_get_lost_sample_counts(dds_DataReader *reader, uint64_t *lost, uint64_t *rejected) {
  auto *rd = qdds::AsEntity<dds_DataReader>(reader, Kind::Reader);
  if (rd == nullptr || lost == nullptr || rejected == nullptr || rd->builtin) return dds_RETCODE_BAD_PARAMETER;
  if (!rd->enabled || rd->cyclone <= 0) return dds_RETCODE_NOT_ENABLED;
  dds_sample_lost_status_t lost_status{};
  dds_sample_rejected_status_t rejected_status{};
  dds_return_t rc = dds_get_sample_lost_status(rd->cyclone, &lost_status);
  if (rc >= 0) rc = dds_get_sample_rejected_status(rd->cyclone, &rejected_status);
  if (rc < 0) return qdds::FromCyclone(rc);
  *lost = lost_status.total_count;
  *rejected = rejected_status.total_count;
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_DataReader_return_loan(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos) {
  return dds_DataReader_raw_return_loan(reader, data, infos, nullptr);
}

dds_ReturnCode_t dds_DataReader_raw_take(dds_DataReader *reader, void *reserved, dds_DataSeq *data,
                                         dds_SampleInfoSeq *infos, dds_UnsignedLongSeq *sizes, int32_t max_samples,
                                         dds_SampleStateMask sample_states, dds_ViewStateMask view_states,
                                         dds_InstanceStateMask instance_states) try {
  auto *rd = qdds::AsEntity<dds_DataReader>(reader, Kind::Reader);
  if (rd == nullptr || reserved != nullptr || sizes == nullptr) return dds_RETCODE_BAD_PARAMETER;
  if (rd->builtin) return dds_RETCODE_ILLEGAL_OPERATION;
  return qdds::RawTake(rd, data, infos, sizes, max_samples,
                       qdds::CycloneStateMask(sample_states, view_states, instance_states));
} catch (...) {
  return dds_RETCODE_OUT_OF_RESOURCES;
}

dds_ReturnCode_t dds_DataReader_raw_return_loan(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos,
                                                dds_UnsignedLongSeq *sizes) {
  auto *rd = qdds::AsEntity<dds_DataReader>(reader, Kind::Reader);
  if (rd == nullptr || data == nullptr) return dds_RETCODE_BAD_PARAMETER;
  if (data->loaner != rd) return dds_RETCODE_PRECONDITION_NOT_MET;
  if (rd->builtin) {
    qdds::BuiltinReturnLoan(rd, data, infos);
  } else {
    qdds::ReleaseRawLoan(data);
    if (infos != nullptr) infos->items.clear();
  }
  if (sizes != nullptr) sizes->items.clear();
  return dds_RETCODE_OK;
}

dds_ReturnCode_t dds_DataWriter_raw_write(dds_DataWriter *writer, const void *data, uint32_t size) {
  auto *wr = qdds::AsEntity<dds_DataWriter>(writer, Kind::Writer);
  if (wr == nullptr || data == nullptr || size < 4) return dds_RETCODE_BAD_PARAMETER;
  if (!wr->enabled || wr->cyclone <= 0) return dds_RETCODE_NOT_ENABLED;
  struct ddsi_serdata *sd = qdds_raw_serdata_for_write(wr->sertype, data, size);
  if (sd == nullptr) return dds_RETCODE_OUT_OF_RESOURCES;
  return qdds::FromCyclone(dds_writecdr(wr->cyclone, sd));  // the write takes the reference
}

dds_ReturnCode_t dds_DataWriter_raw_write_w_timestamp(dds_DataWriter *writer, const void *data, uint32_t size,
                                                      int64_t source_timestamp_ns) {
  if (source_timestamp_ns < 0) return dds_DataWriter_raw_write(writer, data, size);
  auto *wr = qdds::AsEntity<dds_DataWriter>(writer, Kind::Writer);
  if (wr == nullptr || data == nullptr || size < 4) return dds_RETCODE_BAD_PARAMETER;
  if (!wr->enabled || wr->cyclone <= 0) return dds_RETCODE_NOT_ENABLED;
  struct ddsi_serdata *sd = qdds_raw_serdata_for_write(wr->sertype, data, size);
  if (sd == nullptr) return dds_RETCODE_OUT_OF_RESOURCES;
  // Forwarding writes the serdata's own timestamp and status, where a plain write stamps it now.
  sd->timestamp.v = source_timestamp_ns;
  sd->statusinfo = 0;
  return qdds::FromCyclone(dds_forwardcdr(wr->cyclone, sd));
}

}  // extern "C"
