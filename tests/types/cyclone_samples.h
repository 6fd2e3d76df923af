// What the type-description tests share: one Cyclone participant on the suite's domain, samples
// serialized by Cyclone's own serializer, metastrings made from Cyclone's type objects, and a
// parsed metastring that releases itself.
#ifndef RNR_TESTS_TYPES_CYCLONE_SAMPLES_H
#define RNR_TESTS_TYPES_CYCLONE_SAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

#include <dds/dds.h>

#include "queltdds/cdr.h"

namespace rnr::test::types {

// The suite's participant: only type information goes through it (topics, type lookup of its
// own types), no samples, so tests running side by side may share its domain. Tests that send
// samples use a domain of their own (41 to 49).
constexpr dds_domainid_t kDomain = 40;

// The suite's participant, made on first use and deleted at exit.
dds_entity_t Participant();

// A topic of `desc` on the suite's participant (one per descriptor, kept for the run).
dds_entity_t TopicOf(const dds_topic_descriptor_t *desc);

enum class Order { Little, Big };

// `sample` serialized by Cyclone (dds_stream_write) in XCDR `version` and `order`, behind the
// encapsulation header that Cyclone puts on such a type. Empty when Cyclone cannot write it.
std::vector<uint8_t> Serialize(const dds_topic_descriptor_t *desc, const void *sample, int version, Order order);

// The metastring of `desc`'s type, made from the COMPLETE type objects of its topic.
std::string MetastringOf(const dds_topic_descriptor_t *desc);

class Meta {
 public:
  explicit Meta(const std::string &metastring) { cdr_parse(&meta_, metastring.c_str()); }
  ~Meta() { cdr_free_meta(meta_); }
  Meta(const Meta &) = delete;
  Meta &operator=(const Meta &) = delete;
  const cdr_meta *get() const { return meta_; }
  explicit operator bool() const { return meta_ != nullptr; }

 private:
  cdr_meta *meta_ = nullptr;
};

// Decodes and dumps (mode 3); "<decode failed>" or "<dump failed>" when a step fails. Every
// payload that goes through here is also written by cdr_write_json, indented and compact, and
// the test fails unless that text equals the dump's (compact: the dump's without whitespace), or,
// for a payload that does not decode, unless it is refused with nothing written.
std::string DecodeToJson(const cdr_meta *meta, const std::vector<uint8_t> &bytes);

struct StreamedJson {
  int rc = -1;
  std::string text;
  size_t calls = 0;        // how many chunks the sink received
  size_t largest_call = 0; // the largest of them, in bytes
  uint64_t left_out = 0;    // elements left out
};
// cdr_write_json into one text; max_elements and indented as its options.
StreamedJson WriteJson(const cdr_meta *meta, const std::vector<uint8_t> &bytes, uint32_t max_elements = 0,
                       bool indented = false);

// JSON text without the whitespace outside its strings.
std::string Compacted(const std::string &json);

// IDL text of a parsed metastring, written again from the model.
std::string IdlOf(const cdr_meta *meta);

}  // namespace rnr::test::types

#endif
