// The final test types on Fast CDR. Plain CDR (XCDR1) of a final struct is its members in order,
// each aligned to its own size (8 at most) counted from the end of the 4-byte encapsulation
// header; Fast CDR's DDS_CDR mode writes exactly that, so both vendors' bytes are equal.
#include "peer_types.hpp"

#include <cinttypes>
#include <cstring>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>
#include <fastrtps/types/DynamicTypeBuilder.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>
#include <fastrtps/types/TypeObjectFactory.h>
#include <fastrtps/utils/md5.h>

namespace rnr::fastdds_peer {
namespace {

namespace rtps = eprosima::fastrtps::rtps;
namespace types = eprosima::fastrtps::types;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

enum class Color : uint32_t { kRed = 0, kGreen = 1, kBlue = 2 };

const char *ColorName(Color c) {
  switch (c) {
    case Color::kRed: return "RED";
    case Color::kGreen: return "GREEN";
    case Color::kBlue: return "BLUE";
  }
  return "?";
}

// What every sample keeps of the payload it was read from.
struct Wire {
  std::vector<uint8_t> wire;
};

struct Keyed : Wire {
  static constexpr const char *kTypeName = "rnrtest::Keyed";
  static constexpr bool kParameterList = false;
  static constexpr bool kHasKey = true;

  int32_t id = 0;
  uint32_t seq = 0;
  Color color = Color::kRed;
  double x = 0, y = 0;  // position (rnrtest::Point)
  std::string text;
  std::vector<uint8_t> payload;

  void Serialize(Cdr &cdr) const {
    cdr << id << seq << static_cast<uint32_t>(color) << x << y << text << payload;
  }
  void Deserialize(Cdr &cdr) {
    uint32_t c = 0;
    cdr >> id >> seq >> c >> x >> y >> text >> payload;
    color = static_cast<Color>(c);
  }
  void SerializeKey(Cdr &cdr) const { cdr << id; }
  // At least the serialized size: members, alignment padding (at most 7 bytes before the
  // doubles, 3 before the sequence length) and the string's terminating zero.
  size_t MaxSerializedSize() const { return 4 + 4 + 4 + 7 + 16 + 4 + text.size() + 1 + 3 + 4 + payload.size(); }
};

struct Unkeyed : Wire {
  static constexpr const char *kTypeName = "rnrtest::Unkeyed";
  static constexpr bool kParameterList = false;
  static constexpr bool kHasKey = false;

  uint32_t seq = 0;
  std::string text;
  std::vector<uint8_t> payload;

  void Serialize(Cdr &cdr) const { cdr << seq << text << payload; }
  void Deserialize(Cdr &cdr) { cdr >> seq >> text >> payload; }
  void SerializeKey(Cdr &) const {}
  size_t MaxSerializedSize() const { return 4 + 4 + text.size() + 1 + 3 + 4 + payload.size(); }
};

// rnrtest::Appendable in XCDR1: its members in order, like a final struct.
struct Appendable : Wire {
  static constexpr const char *kTypeName = "rnrtest::Appendable";
  static constexpr bool kParameterList = false;
  static constexpr bool kHasKey = true;

  int32_t id = 0;
  uint32_t seq = 0;
  Color color = Color::kRed;
  std::string name;             // inner.name
  std::vector<int32_t> values;  // inner.values
  std::vector<uint8_t> payload;

  void Serialize(Cdr &cdr) const { cdr << id << seq << static_cast<uint32_t>(color) << name << values << payload; }
  void Deserialize(Cdr &cdr) {
    uint32_t c = 0;
    cdr >> id >> seq >> c >> name >> values >> payload;
    color = static_cast<Color>(c);
  }
  void SerializeKey(Cdr &cdr) const { cdr << id; }
  size_t MaxSerializedSize() const {
    return 4 + 4 + 4 + 4 + name.size() + 1 + 3 + 4 + 4 * values.size() + 4 + payload.size();
  }
};

// rnrtest::Mutable in XCDR1 (PL_CDR): each member present as a parameter (a 4-aligned header of
// its 16-bit member id and 16-bit length, then the member, its alignment counted from the start
// of the body as everywhere in XCDR1), the optional position left out when absent, and the list
// closed by the sentinel (id 0x3f02, length 0). Lengths are padded to a multiple of 4.
struct Mutable : Wire {
  static constexpr const char *kTypeName = "rnrtest::Mutable";
  static constexpr bool kParameterList = true;
  static constexpr bool kHasKey = false;
  static constexpr uint16_t kSentinel = 0x3f02;

  uint32_t seq = 0;
  std::string text;
  bool has_position = false;
  double x = 0, y = 0;
  std::vector<uint8_t> payload;

  // Fast CDR keeps its alignment to itself: padding to `to` bytes, counted from `body`.
  static size_t Padding(Cdr &cdr, const char *body, size_t to) {
    const size_t at = static_cast<size_t>(cdr.getCurrentPosition() - body);
    return (to - at % to) % to;
  }
  static void Pad(Cdr &cdr, const char *body) {
    for (size_t n = Padding(cdr, body, 4); n > 0; n--) cdr << static_cast<uint8_t>(0);
  }
  template <typename Member>
  static void Parameter(Cdr &cdr, const char *body, uint16_t id, const Member &write) {
    Pad(cdr, body);
    cdr << id;
    char *length_at = cdr.getCurrentPosition();
    cdr << static_cast<uint16_t>(0);
    const char *start = cdr.getCurrentPosition();
    write();
    Pad(cdr, body);
    const uint16_t length = static_cast<uint16_t>(cdr.getCurrentPosition() - start);
    std::memcpy(length_at, &length, sizeof length);  // the stream is in native (little) endianness
  }
  // Called right after the encapsulation header: the body starts here.
  void Serialize(Cdr &cdr) const {
    const char *body = cdr.getCurrentPosition();
    Parameter(cdr, body, 1, [&] { cdr << seq; });
    Parameter(cdr, body, 2, [&] { cdr << text; });
    if (has_position) Parameter(cdr, body, 3, [&] { cdr << x << y; });
    Parameter(cdr, body, 4, [&] { cdr << payload; });
    Pad(cdr, body);
    cdr << kSentinel << static_cast<uint16_t>(0);
  }
  void Deserialize(Cdr &cdr) {
    const char *body = cdr.getCurrentPosition();
    for (;;) {
      if (!cdr.jump(Padding(cdr, body, 4))) throw eprosima::fastcdr::exception::NotEnoughMemoryException("padding");
      uint16_t id = 0, length = 0;
      cdr >> id >> length;
      id &= 0x3fff;  // without the must-understand and implementation-specific flags
      if (id == kSentinel) return;
      const char *end = cdr.getCurrentPosition() + length;
      switch (id) {
        case 1: cdr >> seq; break;
        case 2: cdr >> text; break;
        case 3: cdr >> x >> y; has_position = true; break;
        case 4: cdr >> payload; break;
        default: break;
      }
      const ptrdiff_t rest = end - cdr.getCurrentPosition();
      if (rest < 0 || !cdr.jump(static_cast<size_t>(rest))) {
        throw eprosima::fastcdr::exception::NotEnoughMemoryException("parameter length");
      }
    }
  }
  void SerializeKey(Cdr &) const {}
  size_t MaxSerializedSize() const { return 5 * 4 + 8 + 8 + text.size() + 1 + 3 + 7 + 16 + 4 + payload.size() + 3 + 4; }
};

// Enough for the default samples; Fast DDS grows a payload buffer when a sample needs more.
constexpr uint32_t kTypicalSerializedSize = 4096;
constexpr size_t kEncapsulationSize = 4;

template <typename Sample>
class CdrTypeSupport : public eprosima::fastdds::dds::TopicDataType {
 public:
  CdrTypeSupport() {
    setName(Sample::kTypeName);
    m_typeSize = kTypicalSerializedSize;
    m_isGetKeyDefined = Sample::kHasKey;
  }

  bool serialize(void *data, rtps::SerializedPayload_t *payload) override {
    const Sample *sample = static_cast<const Sample *>(data);
    FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->max_size);
    Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    if (Sample::kParameterList) {
      cdr.setDDSCdrPlFlag(Cdr::DDS_CDR_WITH_PL);
      payload->encapsulation = cdr.endianness() == Cdr::BIG_ENDIANNESS ? PL_CDR_BE : PL_CDR_LE;
    } else {
      payload->encapsulation = cdr.endianness() == Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
    }
    try {
      cdr.serialize_encapsulation();
      sample->Serialize(cdr);
    } catch (const eprosima::fastcdr::exception::Exception &) {
      return false;
    }
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    return true;
  }

  // The payload comes from the network: Fast CDR checks every length against the bytes left
  // and throws rather than reading past them.
  bool deserialize(rtps::SerializedPayload_t *payload, void *data) override {
    Sample *sample = static_cast<Sample *>(data);
    sample->wire.assign(payload->data, payload->data + payload->length);
    FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->length);
    Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    try {
      cdr.read_encapsulation();
      sample->Deserialize(cdr);
    } catch (const eprosima::fastcdr::exception::Exception &) {
      return false;
    }
    return true;
  }

  std::function<uint32_t()> getSerializedSizeProvider(void *data) override {
    return [data] {
      return static_cast<uint32_t>(kEncapsulationSize + static_cast<const Sample *>(data)->MaxSerializedSize());
    };
  }

  void *createData() override { return new Sample(); }
  void deleteData(void *data) override { delete static_cast<Sample *>(data); }

  // The key hash of the standard: the key members as big-endian plain CDR, zero-padded to 16
  // bytes (MD5 of them when asked for, or when they could exceed 16 bytes, which no test key does).
  bool getKey(void *data, rtps::InstanceHandle_t *handle, bool force_md5) override {
    if (!Sample::kHasKey) return false;
    char key[16] = {0};
    FastBuffer buffer(key, sizeof key);
    Cdr cdr(buffer, Cdr::BIG_ENDIANNESS, Cdr::CORBA_CDR);
    try {
      static_cast<const Sample *>(data)->SerializeKey(cdr);
    } catch (const eprosima::fastcdr::exception::Exception &) {
      return false;
    }
    if (force_md5) {
      MD5 md5;
      md5.init();
      md5.update(key, static_cast<unsigned int>(cdr.getSerializedDataLength()));
      md5.finalize();
      std::memcpy(handle->value, md5.digest, 16);
    } else {
      std::memcpy(handle->value, key, 16);
    }
    return true;
  }
};

char PayloadByte(uint32_t seq, uint32_t i) { return static_cast<char>((seq + i) & 0xffu); }

std::string SampleText(uint32_t seq) { return "sample " + std::to_string(seq); }

std::vector<uint8_t> SamplePayload(uint32_t seq, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(PayloadByte(seq, i));
  return bytes;
}

void PrintString(std::FILE *out, const std::string &s) {
  std::fputc('"', out);
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') std::fprintf(out, "\\%c", c);
    else if (c < 0x20) std::fprintf(out, "\\u%04x", c);
    else std::fputc(c, out);
  }
  std::fputc('"', out);
}

// The payload is summarised as the Cyclone peers do: its length and whether every byte follows
// the rule of its sample.
void PrintPayload(std::FILE *out, const std::vector<uint8_t> &payload, uint32_t seq) {
  bool ok = true;
  for (uint32_t i = 0; i < payload.size() && ok; i++) ok = payload[i] == static_cast<uint8_t>(PayloadByte(seq, i));
  std::fprintf(out, "\"payload_size\":%zu,\"payload_ok\":%s", payload.size(), ok ? "true" : "false");
}

void KeyedFill(void *p, uint32_t seq, int32_t id, uint32_t size) {
  Keyed *s = static_cast<Keyed *>(p);
  s->id = id;
  s->seq = seq;
  s->color = static_cast<Color>(seq % 3);
  s->x = static_cast<double>(seq);
  s->y = -static_cast<double>(seq) / 2.0;
  s->text = SampleText(seq);
  s->payload = SamplePayload(seq, size);
}

void KeyedPrint(std::FILE *out, const void *p) {
  const Keyed *s = static_cast<const Keyed *>(p);
  std::fprintf(out, "\"id\":%" PRId32 ",\"seq\":%" PRIu32 ",\"color\":\"%s\",\"position\":{\"x\":%g,\"y\":%g},\"text\":",
               s->id, s->seq, ColorName(s->color), s->x, s->y);
  PrintString(out, s->text);
  std::fputc(',', out);
  PrintPayload(out, s->payload, s->seq);
}

void UnkeyedFill(void *p, uint32_t seq, int32_t, uint32_t size) {
  Unkeyed *s = static_cast<Unkeyed *>(p);
  s->seq = seq;
  s->text = SampleText(seq);
  s->payload = SamplePayload(seq, size);
}

void UnkeyedPrint(std::FILE *out, const void *p) {
  const Unkeyed *s = static_cast<const Unkeyed *>(p);
  std::fprintf(out, "\"seq\":%" PRIu32 ",\"text\":", s->seq);
  PrintString(out, s->text);
  std::fputc(',', out);
  PrintPayload(out, s->payload, s->seq);
}

void AppendableFill(void *p, uint32_t seq, int32_t id, uint32_t size) {
  Appendable *s = static_cast<Appendable *>(p);
  s->id = id;
  s->seq = seq;
  s->color = static_cast<Color>(seq % 3);
  s->name = SampleText(seq);
  s->values = {static_cast<int32_t>(seq) * 10, static_cast<int32_t>(seq) * 10 + 1, static_cast<int32_t>(seq) * 10 + 2};
  s->payload = SamplePayload(seq, size);
}

void AppendablePrint(std::FILE *out, const void *p) {
  const Appendable *s = static_cast<const Appendable *>(p);
  std::fprintf(out, "\"id\":%" PRId32 ",\"seq\":%" PRIu32 ",\"color\":\"%s\",\"inner\":{\"name\":", s->id, s->seq,
               ColorName(s->color));
  PrintString(out, s->name);
  std::fputs(",\"values\":[", out);
  for (size_t i = 0; i < s->values.size(); i++) std::fprintf(out, "%s%" PRId32, i ? "," : "", s->values[i]);
  std::fputs("]},", out);
  PrintPayload(out, s->payload, s->seq);
}

// Even sequence numbers carry the optional position, odd ones leave it out.
void MutableFill(void *p, uint32_t seq, int32_t, uint32_t size) {
  Mutable *s = static_cast<Mutable *>(p);
  s->seq = seq;
  s->text = SampleText(seq);
  s->has_position = seq % 2 == 0;
  s->x = static_cast<double>(seq);
  s->y = 1.5;
  s->payload = SamplePayload(seq, size);
}

void MutablePrint(std::FILE *out, const void *p) {
  const Mutable *s = static_cast<const Mutable *>(p);
  std::fprintf(out, "\"seq\":%" PRIu32 ",\"text\":", s->seq);
  PrintString(out, s->text);
  if (s->has_position) std::fprintf(out, ",\"position\":{\"x\":%g,\"y\":%g},", s->x, s->y);
  else std::fputs(",\"position\":null,", out);
  PrintPayload(out, s->payload, s->seq);
}

template <typename Sample>
void PrintWireOf(std::FILE *out, const void *p) {
  for (uint8_t b : static_cast<const Sample *>(p)->wire) std::fprintf(out, "%02x", b);
  std::fputc('\n', out);
}

// No type objects for the appendable and mutable types: their peers run with --no-type-info.
bool NoTypeObject() { return false; }

template <typename Sample>
std::unique_ptr<eprosima::fastdds::dds::TopicDataType> MakeTypeSupport() {
  return std::make_unique<CdrTypeSupport<Sample>>();
}

// Type objects come from a dynamic type that describes the same struct: the factory turns it
// into complete and minimal type objects and keeps them under the type's name, which is where a
// participant looks for the type information of an endpoint. The dynamic type only describes;
// samples still go through the hand-written serialization above.
types::DynamicTypeBuilder *FinalStruct(const char *name) {
  types::DynamicTypeBuilder *b = types::DynamicTypeBuilderFactory::get_instance()->create_struct_builder();
  b->set_name(name);
  b->apply_annotation(types::ANNOTATION_EXTENSIBILITY_ID, "value", types::EXTENSIBILITY_FINAL);
  return b;
}

types::DynamicType_ptr OctetSequence() {
  types::DynamicTypeBuilderFactory *f = types::DynamicTypeBuilderFactory::get_instance();
  return f->create_sequence_builder(f->create_byte_type(), types::BOUND_UNLIMITED)->build();
}

types::DynamicType_ptr KeyedDynamicType() {
  types::DynamicTypeBuilderFactory *f = types::DynamicTypeBuilderFactory::get_instance();
  types::DynamicTypeBuilder *color = f->create_enum_builder();
  color->set_name("rnrtest::Color");
  // Literals are added with a type: the factory reads each member's type while building the
  // type object, and add_empty_member leaves it null.
  color->add_member(0, "RED", f->create_uint32_type());
  color->add_member(1, "GREEN", f->create_uint32_type());
  color->add_member(2, "BLUE", f->create_uint32_type());
  types::DynamicTypeBuilder *point = FinalStruct("rnrtest::Point");
  point->add_member(0, "x", f->create_float64_type());
  point->add_member(1, "y", f->create_float64_type());
  types::DynamicTypeBuilder *keyed = FinalStruct(Keyed::kTypeName);
  keyed->add_member(0, "id", f->create_int32_type());
  keyed->apply_annotation_to_member(0, types::ANNOTATION_KEY_ID, "value", "true");
  keyed->add_member(1, "seq", f->create_uint32_type());
  keyed->add_member(2, "color", color->build());
  keyed->add_member(3, "position", point->build());
  keyed->add_member(4, "text", f->create_string_type(types::BOUND_UNLIMITED));
  keyed->add_member(5, "payload", OctetSequence());
  return keyed->build();
}

types::DynamicType_ptr UnkeyedDynamicType() {
  types::DynamicTypeBuilderFactory *f = types::DynamicTypeBuilderFactory::get_instance();
  types::DynamicTypeBuilder *unkeyed = FinalStruct(Unkeyed::kTypeName);
  unkeyed->add_member(0, "seq", f->create_uint32_type());
  unkeyed->add_member(1, "text", f->create_string_type(types::BOUND_UNLIMITED));
  unkeyed->add_member(2, "payload", OctetSequence());
  return unkeyed->build();
}

template <typename Sample, types::DynamicType_ptr (*Describe)()>
bool RegisterTypeObject() {
  types::DynamicType_ptr type = Describe();
  if (!type) return false;
  types::DynamicTypeBuilderFactory *f = types::DynamicTypeBuilderFactory::get_instance();
  types::TypeObject complete, minimal;
  f->build_type_object(type, complete, true);
  f->build_type_object(type, minimal, false);
  return types::TypeObjectFactory::get_instance()->get_type_information(Sample::kTypeName) != nullptr;
}

const PeerType kTypes[] = {
    {"keyed", Keyed::kTypeName, MakeTypeSupport<Keyed>, RegisterTypeObject<Keyed, KeyedDynamicType>,
     KeyedFill, KeyedPrint, PrintWireOf<Keyed>},
    {"unkeyed", Unkeyed::kTypeName, MakeTypeSupport<Unkeyed>, RegisterTypeObject<Unkeyed, UnkeyedDynamicType>,
     UnkeyedFill, UnkeyedPrint, PrintWireOf<Unkeyed>},
    {"appendable", Appendable::kTypeName, MakeTypeSupport<Appendable>, NoTypeObject, AppendableFill, AppendablePrint,
     PrintWireOf<Appendable>},
    {"mutable", Mutable::kTypeName, MakeTypeSupport<Mutable>, NoTypeObject, MutableFill, MutablePrint,
     PrintWireOf<Mutable>},
};

}  // namespace

const PeerType *FindPeerType(const std::string &name) {
  for (const PeerType &t : kTypes) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

const char *PeerTypeChoices() { return "keyed|unkeyed|appendable|mutable"; }

}  // namespace rnr::fastdds_peer
