// A decoded sample: a tree of values that mirrors the type, and the parsed metastring that
// decodes it. Only the cdr_ functions see these.
#ifndef QUELTDDS_TYPES_CDR_VALUE_H
#define QUELTDDS_TYPES_CDR_VALUE_H

#include <cstdint>
#include <string>
#include <vector>

#include "queltdds/cdr.h"
#include "xtypes_model.h"

namespace qdds::cdr {

using xt::Kind;
using xt::Type;

struct Value {
  enum class Tag : uint8_t {
    Null,        // absent optional or a member an older writer did not send
    Bool, Int, UInt, Float, Double, LongDouble, Char, WChar,
    String,      // bytes as sent, terminator removed
    WString,     // UTF-16 code units, native order
    Enum,        // n.i holds the value; type is the enum
    Bitmask,     // n.u holds the bits; type is the bitmask
    List,        // items: sequence or array elements (an array dimension each level)
    PrimList,    // bytes: count elements of kind `prim`, native order, packed
    Struct,      // items: one per member, in the order of type->flat
    Union        // items[0]: discriminator; items[1]: selected member, when n.i >= 0 (its index)
  };
  Tag tag = Tag::Null;
  Kind prim = Kind::Octet;
  union {
    int64_t i;
    uint64_t u;
    double d;
    float f;
  } n{};
  const Type *type = nullptr;
  std::string bytes;
  std::vector<Value> items;
};

}  // namespace qdds::cdr

struct cdr_meta {
  qdds::xt::TypeLibrary lib;
  const qdds::xt::Type *topic = nullptr;  // resolved: a struct or union
  std::string type_name;
  bool keyed = false;
  bool needs_xcdr2 = false;
};

namespace qdds::cdr {

// What may follow the sample in a payload: only the padding after it (a sample shown to a
// person, where bytes beyond it mean the type does not fit them), or anything (a key taken from
// the front of a sample).
enum class Rest { kOnlyPadding, kMayFollow };

// Decodes a whole payload (encapsulation header first) into `out`. False on any fault of the
// bytes, and when more than `rest` allows follows the sample; `out` is then unspecified.
bool DecodePayload(const cdr_meta &meta, const uint8_t *bytes, size_t size, Value &out, Rest rest);

// Reads a payload's 4-byte encapsulation header: the XCDR version (1 or 2) and whether the body's
// byte order differs from the host's. False for a header that is none of those.
bool ReadEncapsulation(const uint8_t *bytes, size_t size, int &version, bool &swap);

// Writes the JSON text of a whole payload to `sink` in chunks (cdr_write_json).
int WriteJson(const cdr_meta &meta, const uint8_t *bytes, size_t size, const cdr_json_options &options,
              cdr_dump_callback sink, void *context);

// Indented JSON of a decoded sample.
std::string ToJson(const cdr_meta &meta, const Value &root);

// Numbers as the JSON text of a sample has them: the shortest form that reads back, NaN and the
// infinities as the strings "NaN", "Infinity", "-Infinity"; long double from its 16 bytes,
// little-endian.
void AppendFloat(std::string &out, float v);
void AppendDouble(std::string &out, double v);
void AppendLongDouble(std::string &out, const uint8_t *little_endian16);

// The key members of a decoded sample serialized as XTypes wants for the key hash: XCDR2,
// big-endian.
std::string SerializeKey(const cdr_meta &meta, const Value &root);

// Facts computed once per parsed metastring (flat member lists, keyed, needs_xcdr2).
void Prepare(cdr_meta &meta);

}  // namespace qdds::cdr

#endif
