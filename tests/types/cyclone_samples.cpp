/*
 * Supplies the type tests with payloads and metastrings made by Cyclone, and decodes payloads to
 * JSON while checking two JSON writers against each other. The participant and its topics live in
 * one function-local static, made on first use and guarded by a mutex. A metastring needs a topic,
 * and a topic needs the participant, so each step creates what it depends on; serializing works
 * from the descriptor alone. Decoding runs the streaming writer and the deserialize-then-dump path
 * over the same bytes and compares their texts.
 */
#include "cyclone_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <dds/ddsi/ddsi_cdrstream.h>
#include <dds/ddsi/ddsi_sertype.h>

#include "cdr_value.h"
#include "typedesc.h"
#include "xtypes_model.h"

namespace rnr::test::types {

namespace {

// Deleting a DDS participant also deletes the topics made on it, so the destructor leaves the
// map's handles alone.
struct Suite {
  dds_entity_t participant = 0;
  std::map<const dds_topic_descriptor_t *, dds_entity_t> topics;
  ~Suite() {
    if (participant > 0) dds_delete(participant);
  }
};

Suite &TheSuite() {
  static Suite suite;
  return suite;
}

std::mutex suite_mutex;  // guards TheSuite()

}  // namespace

dds_entity_t Participant() {
  std::lock_guard<std::mutex> lock(suite_mutex);
  Suite &s = TheSuite();
  // A failed creation leaves a negative handle, so the next call tries again.
  if (s.participant <= 0) s.participant = dds_create_participant(kDomain, nullptr, nullptr);
  return s.participant;
}

dds_entity_t TopicOf(const dds_topic_descriptor_t *desc) {
  // Must come before the lock below: Participant() takes the same non-recursive mutex and would
  // deadlock.
  dds_entity_t pp = Participant();
  std::lock_guard<std::mutex> lock(suite_mutex);
  Suite &s = TheSuite();
  auto it = s.topics.find(desc);
  if (it != s.topics.end()) return it->second;
  std::string name = std::string("rnr_types_") + desc->m_typename;
  // Colons are not allowed in DDS topic names; a type A::B becomes rnr_types_A__B.
  for (char &c : name)
    if (c == ':') c = '_';
  dds_entity_t topic = dds_create_topic(pp, desc, name.c_str(), nullptr, nullptr);
  s.topics[desc] = topic;
  return topic;
}

std::vector<uint8_t> Serialize(const dds_topic_descriptor_t *desc, const void *sample, int version, Order order) {
  enum ddsi_sertype_extensibility ext;
  if (!dds_stream_extensibility(desc->m_ops, &ext)) return {};
  uint8_t id;
  // Base identifiers are the big-endian ones, and the low bit marks little-endian: an appendable
  // type in little-endian XCDR2 gets 0x08 | 1 = 0x09.
  if (version == 1) id = ext == DDSI_SERTYPE_EXT_MUTABLE ? 0x02 : 0x00;
  else id = ext == DDSI_SERTYPE_EXT_MUTABLE ? 0x0a : ext == DDSI_SERTYPE_EXT_APPENDABLE ? 0x08 : 0x06;
  if (order == Order::Little) id |= 1;
  dds_ostream_t os;
  // The body starts at index 0 of its own stream, so alignment counts from the byte after the
  // four-byte header, which is put in front afterwards.
  dds_ostream_init(&os, 0, static_cast<uint32_t>(version));
  const uint32_t *done = dds_stream_write_with_byte_order(&os, static_cast<const char *>(sample), desc->m_ops,
                                                          order == Order::Little ? DDSRT_BOSEL_LE : DDSRT_BOSEL_BE);
  std::vector<uint8_t> out;
  if (done) {
    out = {0x00, id, 0x00, 0x00};
    out.insert(out.end(), os.m_buffer, os.m_buffer + os.m_index);
  }
  dds_ostream_fini(&os);
  return out;
}

std::string MetastringOf(const dds_topic_descriptor_t *desc) {
  dds_entity_t topic = TopicOf(desc);
  dds_typeinfo_t *info = nullptr;
  if (dds_get_typeinfo(topic, &info) != DDS_RETCODE_OK) return {};
  char *text = qdds_metastring_from_typeinfo(Participant(), info, DDS_SECS(2));
  dds_free_typeinfo(info);
  std::string out = text ? text : "";
  free(text);
  return out;
}

namespace {

// Replaces the text instead of appending, so the result is whole only as long as the dump delivers
// everything in one call.
int KeepText(void *context, const char *text, size_t length) {
  static_cast<std::string *>(context)->assign(text, length);
  return 1;
}

}  // namespace

StreamedJson WriteJson(const cdr_meta *meta, const std::vector<uint8_t> &bytes, uint32_t max_elements, bool indented) {
  StreamedJson out;
  const cdr_json_options options{max_elements, indented ? 1 : 0, &out.left_out};
  auto sink = [](void *context, const char *text, size_t length) {
    auto *o = static_cast<StreamedJson *>(context);
    o->text.append(text, length);
    ++o->calls;
    o->largest_call = std::max(o->largest_call, length);
    return 1;
  };
  out.rc = cdr_write_json(meta, bytes.data(), bytes.size(), &options, sink, &out);
  return out;
}

std::string Compacted(const std::string &json) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      // An escaped character is copied together with its backslash, so \" does not end the string
      // and the blank in "a\" b" survives.
      if (c == '\\' && i + 1 < json.size()) out += json[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

std::string DecodeToJson(const cdr_meta *meta, const std::vector<uint8_t> &bytes) {
  void *obj = nullptr;
  const StreamedJson indented = WriteJson(meta, bytes, 0, true);
  const StreamedJson compact = WriteJson(meta, bytes, 0, false);
  if (xcdr_deserialize(meta, bytes.data(), static_cast<uint32_t>(bytes.size()), &obj) != 0) {
    EXPECT_EQ(indented.rc, CDR_JSON_NOT_DECODABLE) << "the streamed text of a payload that does not decode";
    EXPECT_EQ(indented.text, "") << "the streamed text of a payload that does not decode";
    return "<decode failed>";
  }
  std::string text;
  int rc = cdr_dump_data_v2(meta, obj, KeepText, &text, 3);
  // Freed before the result is looked at, so a failed dump does not leak the object.
  cdr_free(meta, obj);
  if (rc != 0) return "<dump failed>";
  EXPECT_EQ(indented.rc, CDR_JSON_OK);
  EXPECT_EQ(indented.text, text) << "the streamed indented text differs from the dump";
  EXPECT_EQ(compact.rc, CDR_JSON_OK);
  EXPECT_EQ(compact.text, Compacted(text)) << "the streamed compact text differs from the dump";
  return text;
}

std::string IdlOf(const cdr_meta *meta) { return qdds::xt::WriteIdl(meta->topic); }

}  // namespace rnr::test::types
