// Type supports: raw ones (keyed or not) and ones built from a metastring, registered per
// participant under a type name; and the type supports that discovery delivered.
#include <cstdlib>
#include <cstring>
#include <new>

#include "cdr_meta.h"
#include "entity.h"
#include "sequences.h"

namespace {

// Creates, registers and frees type supports, which are raw, parsed from a metastring, or
// delivered by discovery. Registering makes a separate TypeRegistration and stores it in the
// participant's map under the type name, so the type support may be deleted afterwards. Lookup
// goes the other way, wrapping each delivered metastring in an unparsed type support that can then
// be registered like the others.
dds_TypeSupport *NewRaw(bool keyed) {
  auto *ts = new (std::nothrow) dds_TypeSupport();
  if (ts == nullptr) return nullptr;
  ts->raw = true;
  ts->keyed = keyed;
  return ts;
}

// A delivered type support carries the metastring only; it is parsed when registered.
dds_TypeSupport *NewDelivered(const std::string &metastring) {
  auto *ts = new (std::nothrow) dds_TypeSupport();
  if (ts == nullptr) return nullptr;
  try {
    ts->metastring = metastring;
  } catch (...) {
    delete ts;
    return nullptr;
  }
  ts->raw = false;
  ts->delivered = true;
  return ts;
}

void Free(dds_TypeSupport *ts) {
  if (ts == nullptr) return;
  if (ts->meta != nullptr) cdr_free_meta(ts->meta);
  delete ts;
}

}  // namespace

extern "C" {

dds_TypeSupport *dds_TypeSupport_raw_create(void) { return NewRaw(false); }

dds_TypeSupport *dds_TypeSupport_raw_create_w_key(void) { return NewRaw(true); }

dds_TypeSupport *dds_TypeSupport_create(const char *metastring) {
  if (metastring == nullptr || *metastring == '\0') return nullptr;
  cdr_meta *meta = nullptr;
  // A metastring that does not parse is refused here, so a type support made by this function has
  // a meta; from here on each failure path must free it.
  if (cdr_parse(&meta, metastring) != 0 || meta == nullptr) return nullptr;
  auto *ts = new (std::nothrow) dds_TypeSupport();
  if (ts == nullptr) {
    cdr_free_meta(meta);
    return nullptr;
  }
  try {
    ts->metastring = metastring;
  } catch (...) {
    cdr_free_meta(meta);
    delete ts;
    return nullptr;
  }
  ts->raw = false;
  ts->meta = meta;
  ts->keyed = cdr_meta_is_keyed(meta);
  return ts;
}

dds_ReturnCode_t dds_TypeSupport_early_initialize(dds_TypeSupport *type_support) {
  return type_support ? dds_RETCODE_OK : dds_RETCODE_BAD_PARAMETER;
}

dds_ReturnCode_t dds_TypeSupport_register_type(dds_TypeSupport *type_support, dds_DomainParticipant *participant,
                                               const char *type_name) {
  auto *pp = qdds::AsEntity<dds_DomainParticipant>(participant, qdds::Kind::Participant);
  if (type_support == nullptr || pp == nullptr || type_name == nullptr || *type_name == '\0') {
    return dds_RETCODE_BAD_PARAMETER;
  }
  std::shared_ptr<qdds::TypeRegistration> reg;
  try {
    reg = std::make_shared<qdds::TypeRegistration>();
    reg->type_name = type_name;
    reg->keyed = type_support->keyed;
    if (!type_support->raw) {
      // The registration keeps a parse of its own: it outlives the type support.
      if (cdr_parse(&reg->meta, type_support->metastring.c_str()) != 0 || reg->meta == nullptr) {
        // Clears what the failed parse left, since reg is destroyed on return.
        reg->meta = nullptr;
        return dds_RETCODE_BAD_PARAMETER;
      }
      reg->metastring = type_support->metastring;
      // Replaces the flag copied above: a delivered type support was never parsed, so its own
      // keyed flag says nothing about the type.
      reg->keyed = cdr_meta_is_keyed(reg->meta);
      reg->xcdr2 = cdr_meta_needs_xcdr2(reg->meta);
    }
    // Taken only after parsing, so the tree is locked just for the map write. Registering a name
    // again replaces its entry, while holders of the old shared_ptr keep the old registration.
    std::lock_guard<std::recursive_mutex> lock(qdds::TreeMutex());
    pp->types[type_name] = reg;
  } catch (...) {
    return dds_RETCODE_OUT_OF_RESOURCES;
  }
  return dds_RETCODE_OK;
}

void dds_TypeSupport_delete(dds_TypeSupport *type_support) { Free(type_support); }

char *dds_TypeSupport_extract_metastring(dds_TypeSupport *type_support) {
  if (type_support == nullptr || type_support->raw) return nullptr;
  const std::string &m = type_support->metastring;
  // The caller owns this copy and releases it with free; the extra byte is for the terminating
  // zero.
  char *out = static_cast<char *>(std::malloc(m.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, m.c_str(), m.size() + 1);
  return out;
}

void dds_DynamicTypeSupport_delete_type_support(dds_TypeSupport *type_support) { Free(type_support); }

dds_DataSeq *dds_DomainParticipant_lookup_delivered_types(dds_DomainParticipant *participant, const char *type_name) {
  auto *pp = qdds::AsEntity<dds_DomainParticipant>(participant, qdds::Kind::Participant);
  if (pp == nullptr || type_name == nullptr) return nullptr;
  std::vector<std::string> metastrings;
  try {
    metastrings = qdds::DeliveredTypes(pp, type_name);
  } catch (...) {
    return nullptr;
  }
  if (metastrings.empty()) return nullptr;
  dds_DataSeq *seq = dds_DataSeq_create(static_cast<uint32_t>(metastrings.size()));
  if (seq == nullptr) return nullptr;
  for (const std::string &m : metastrings) {
    dds_TypeSupport *ts = NewDelivered(m);
    // A type support that cannot be allocated is skipped, so the result may be shorter than the
    // list found. The sequence has no loaner, so deleting it frees only the pointers: the caller
    // must delete each type support as well.
    if (ts != nullptr) seq->items.push_back(ts);  // capacity reserved: cannot throw
  }
  if (seq->items.empty()) {
    dds_DataSeq_delete(seq);
    return nullptr;
  }
  return seq;
}

}  // extern "C"
