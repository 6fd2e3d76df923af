// The C boundary of the type-description layer: parsing metastrings, decoding payloads,
// printing them, key hashes. Nothing thrown inside gets past these functions.
#include <cstring>
#include <memory>

#include "cdr_meta.h"
#include "cdr_value.h"
#include "md5.h"

namespace {

// The object behind the void pointer that xcdr_deserialize hands out, cdr_dump_data_v2 prints and
// cdr_free deletes. Values in the tree point at type objects reached through the meta they were
// decoded with, so dump a sample with that same meta, before freeing it.
struct DecodedSample {
  qdds::cdr::Value root;
};

}  // namespace

extern "C" {

int cdr_parse(cdr_meta **meta, const char *metastring) {
  if (!meta) return 1;
  *meta = nullptr;
  // The result is nulled before this check, so after a failure the caller holds null, which
  // cdr_free_meta accepts.
  if (!metastring) return 1;
  try {
    auto m = std::make_unique<cdr_meta>();
    std::string error;
    const qdds::xt::Type *topic = qdds::xt::ParseIdl(metastring, m->lib, error);
    if (!topic) return 1;
    m->topic = qdds::xt::Resolve(topic);
    m->type_name = m->topic->name;
    // Runs once topic and name are set; if it throws, the unique_ptr frees the half-built meta and
    // the caller still sees null.
    qdds::cdr::Prepare(*m);
    *meta = m.release();
    return 0;
  } catch (...) {
    return 1;
  }
}

void cdr_free_meta(cdr_meta *meta) { delete meta; }

int xcdr_deserialize(const cdr_meta *meta, const void *bytes, uint32_t size, void **obj) {
  if (!meta || !obj || (!bytes && size)) return 1;
  try {
    auto sample = std::make_unique<DecodedSample>();
    // Leftover bytes must be fewer than the largest alignment: up to 7 pass in XCDR1 and up to 3
    // in XCDR2, so 4 left in XCDR2 fail. On failure *obj is not written.
    if (!qdds::cdr::DecodePayload(*meta, static_cast<const uint8_t *>(bytes), size, sample->root,
                                  qdds::cdr::Rest::kOnlyPadding)) {
      return 1;
    }
    *obj = sample.release();
    return 0;
  } catch (...) {
    return 1;
  }
}

void cdr_free(const cdr_meta *meta, void *obj) {
  (void)meta;
  delete static_cast<DecodedSample *>(obj);
}

int cdr_dump_data_v2(const cdr_meta *meta, const void *obj, cdr_dump_callback callback, void *context, int mode) {
  if (!meta || !obj || !callback || mode != 3) return 1;
  try {
    std::string text = qdds::cdr::ToJson(*meta, static_cast<const DecodedSample *>(obj)->root);
    // The callback must return exactly 1 to report success; the text is destroyed on return, so it
    // must copy what it keeps.
    return callback(context, text.data(), text.size()) == 1 ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

int cdr_write_json(const cdr_meta *meta, const void *payload, size_t size, const cdr_json_options *options,
                   cdr_dump_callback sink, void *context) {
  if (!meta || !sink || (!payload && size)) return CDR_JSON_FAILED;
  try {
    const cdr_json_options all{0, 0, nullptr};
    return qdds::cdr::WriteJson(*meta, static_cast<const uint8_t *>(payload), size, options ? *options : all, sink,
                                context);
  } catch (...) {
    return CDR_JSON_FAILED;
  }
}

// The string belongs to the meta and dies with it.
const char *cdr_meta_type_name(const cdr_meta *meta) { return meta ? meta->type_name.c_str() : nullptr; }

bool cdr_meta_is_keyed(const cdr_meta *meta) { return meta && meta->keyed; }

bool cdr_meta_needs_xcdr2(const cdr_meta *meta) { return meta && meta->needs_xcdr2; }

int cdr_key_hash(const cdr_meta *meta, const void *payload, uint32_t size, uint8_t hash[16]) {
  if (!meta || !hash || (!payload && size)) return 1;
  try {
    qdds::cdr::Value root;
    // Unlike xcdr_deserialize, this accepts any number of bytes after the sample.
    if (!qdds::cdr::DecodePayload(*meta, static_cast<const uint8_t *>(payload), size, root, qdds::cdr::Rest::kMayFollow)) {
      return 1;
    }
    std::string key = qdds::cdr::SerializeKey(*meta, root);
    // The key itself when it fits, MD5 when it is longer: decided by this sample's key, as
    // Cyclone decides it, not by the largest key the type allows.
    if (key.size() <= 16) {
      // Zeroes the tail of a short key: 4 key bytes leave bytes 4 to 15 at zero, while 16 fill the
      // hash.
      std::memset(hash, 0, 16);
      std::memcpy(hash, key.data(), key.size());
    } else {
      qdds::Md5(reinterpret_cast<const uint8_t *>(key.data()), key.size(), hash);
    }
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // extern "C"
