// The three sequences: growable arrays that take operations fill and loans tie to a reader.
#include "sequences.h"

#include <new>

namespace {

// Builds, reads, trims and frees the sequences that the C interface hands out as opaque pointers.
// Creation goes through one template that reports running out of memory as null, because an
// exception must not reach a C caller. The accessors accept a null sequence and an index out of
// range, answering with null, 0 or an error code. Only the data sequence can carry a loan, so only
// its deletion has more to do than free the object.
template <typename Seq>
Seq *Create(uint32_t capacity) {
  Seq *seq = new (std::nothrow) Seq();
  if (seq == nullptr) return nullptr;
  try {
    // Reserves room only: the length stays 0 until items are pushed.
    seq->items.reserve(capacity);
  } catch (...) {
    delete seq;
    return nullptr;
  }
  return seq;
}

}  // namespace

extern "C" {

dds_DataSeq *dds_DataSeq_create(uint32_t capacity) { return Create<dds_DataSeq>(capacity); }

// A sequence still on loan is deleted all the same; the loan's samples go with it.
void dds_DataSeq_delete(dds_DataSeq *seq) {
  if (seq == nullptr) return;
  if (seq->loaner != nullptr) {
    dds_DataReader_raw_return_loan(seq->loaner, seq, nullptr, nullptr);
  }
  delete seq;
}

uint32_t dds_DataSeq_length(const dds_DataSeq *seq) { return seq ? static_cast<uint32_t>(seq->items.size()) : 0; }

void *dds_DataSeq_get(const dds_DataSeq *seq, uint32_t index) {
  if (seq == nullptr || index >= seq->items.size()) return nullptr;
  return seq->items[index];
}

void *dds_DataSeq_remove(dds_DataSeq *seq, uint32_t index) {
  if (seq == nullptr || index >= seq->items.size()) return nullptr;
  void *item = seq->items[index];
  // Later items move down by one: removing index 1 of three puts the old item 2 at index 1, so a
  // removing loop must not advance. The loan's own lists are untouched, so the returned item still
  // lives no longer than the loan.
  seq->items.erase(seq->items.begin() + index);
  return item;
}

dds_SampleInfoSeq *dds_SampleInfoSeq_create(uint32_t capacity) { return Create<dds_SampleInfoSeq>(capacity); }

void dds_SampleInfoSeq_delete(dds_SampleInfoSeq *seq) { delete seq; }

uint32_t dds_SampleInfoSeq_length(const dds_SampleInfoSeq *seq) {
  return seq ? static_cast<uint32_t>(seq->items.size()) : 0;
}

dds_SampleInfo *dds_SampleInfoSeq_get(const dds_SampleInfoSeq *seq, uint32_t index) {
  if (seq == nullptr || index >= seq->items.size()) return nullptr;
  // Points into the vector's storage: a later removal, growth or deletion of the sequence makes it
  // stale.
  return const_cast<dds_SampleInfo *>(&seq->items[index]);
}

dds_ReturnCode_t dds_SampleInfoSeq_remove(dds_SampleInfoSeq *seq, uint32_t index) {
  if (seq == nullptr || index >= seq->items.size()) return dds_RETCODE_BAD_PARAMETER;
  seq->items.erase(seq->items.begin() + index);
  return dds_RETCODE_OK;
}

dds_UnsignedLongSeq *dds_UnsignedLongSeq_create(uint32_t capacity) { return Create<dds_UnsignedLongSeq>(capacity); }

void dds_UnsignedLongSeq_delete(dds_UnsignedLongSeq *seq) { delete seq; }

uint32_t dds_UnsignedLongSeq_length(const dds_UnsignedLongSeq *seq) {
  return seq ? static_cast<uint32_t>(seq->items.size()) : 0;
}

uint32_t dds_UnsignedLongSeq_get(const dds_UnsignedLongSeq *seq, uint32_t index) {
  if (seq == nullptr || index >= seq->items.size()) return 0;
  return seq->items[index];
}

dds_ReturnCode_t dds_UnsignedLongSeq_remove(dds_UnsignedLongSeq *seq, uint32_t index) {
  if (seq == nullptr || index >= seq->items.size()) return dds_RETCODE_BAD_PARAMETER;
  seq->items.erase(seq->items.begin() + index);
  return dds_RETCODE_OK;
}

}  // extern "C"
