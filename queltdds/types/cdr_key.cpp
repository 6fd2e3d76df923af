// Keys: which members form a type's key, the key of a decoded sample serialized the way XTypes
// defines the key hash (the key members, in member id order, as XCDR2 big-endian), and which
// facts a parsed type offers the writer side (keyed, needs XCDR2).
#include <algorithm>
#include <cstring>

#include "cdr_value.h"

namespace qdds::cdr {
namespace {

using xt::Member;

// The members that make up the key of struct `st`, in member id order: its @key members, or
// all of its members when it has none (a nested struct used as a key).
std::vector<size_t> KeyIndexes(const Type *st, bool all_when_none) {
  // The result holds positions in st->flat, not member ids, because a struct value keeps its items
  // in that same order and callers index both with one number.
  std::vector<size_t> keys;
  for (size_t i = 0; i < st->flat.size(); ++i)
    if (st->flat[i]->key) keys.push_back(i);
  if (keys.empty() && all_when_none)
    for (size_t i = 0; i < st->flat.size(); ++i) keys.push_back(i);
  // Ids need not follow declaration order: members with ids 5, 2, 9 come out as positions 1, 0, 2.
  std::stable_sort(keys.begin(), keys.end(), [&](size_t a, size_t b) { return st->flat[a]->id < st->flat[b]->id; });
  return keys;
}

class KeyWriter {
 public:
  // Alignment is measured from the start of out, so it must be empty when the writer is made, as
  // it is in SerializeKey.
  explicit KeyWriter(std::string &out) : out_(out) {}

  // The tag of the value chooses the encoding; the resolved type supplies widths and element
  // types. A type that resolves to null or lies too deep adds no bytes.
  void Write(const Type *t, const Value &v, int depth) {
    t = xt::Resolve(t);
    if (!t || depth > xt::kMaxTypeDepth) return;
    switch (v.tag) {
      case Value::Tag::Null: return;
      case Value::Tag::Bool: case Value::Tag::Char: Put(v.n.u, 1); return;
      // Put keeps only the low bytes, so a negative Int16 such as -2 comes out as FF FE.
      case Value::Tag::Int: case Value::Tag::UInt: case Value::Tag::WChar: Put(v.n.u, xt::PrimitiveSize(t->kind)); return;
      case Value::Tag::Float: {
        uint32_t b;
        std::memcpy(&b, &v.n.f, 4);
        Put(b, 4);
        return;
      }
      case Value::Tag::Double: {
        uint64_t b;
        std::memcpy(&b, &v.n.d, 8);
        Put(b, 8);
        return;
      }
      case Value::Tag::LongDouble:
        Align(4);
        for (int i = 15; i >= 0; --i) out_ += v.bytes[static_cast<size_t>(i)];
        return;
      case Value::Tag::String:
        // The length counts the terminator: "ab" gives 00 00 00 03 61 62 00.
        Put(v.bytes.size() + 1, 4);
        out_ += v.bytes;
        out_ += '\0';
        return;
      case Value::Tag::WString: {
        // Here the length is in bytes and there is no terminator: two code units give 4.
        Put(v.bytes.size(), 4);
        for (size_t i = 0; i + 1 < v.bytes.size(); i += 2) {
          uint16_t u;
          std::memcpy(&u, v.bytes.data() + i, 2);
          Put(u, 2);
        }
        return;
      }
      case Value::Tag::Enum: Put(static_cast<uint64_t>(v.n.i), xt::HolderSize(t)); return;
      case Value::Tag::Bitmask: Put(v.n.u, xt::HolderSize(t)); return;
      case Value::Tag::PrimList:
      case Value::Tag::List:
        // An array's length is fixed by its type, so only a sequence gets a count. A packed list
        // derives it from its bytes: 12 bytes of Int32 are 3 elements.
        if (t->kind == Kind::Array) {
          ArrayLevel(t, v, 0, depth);
        } else {
          Put(v.tag == Value::Tag::PrimList ? v.bytes.size() / xt::PrimitiveSize(v.prim) : v.items.size(), 4);
          Elements(t->element, v, depth);
        }
        return;
      case Value::Tag::Struct: {
        for (size_t i : KeyIndexes(t, true)) Write(t->flat[i]->type, v.items[i], depth + 1);
        return;
      }
      case Value::Tag::Union:
        Write(t->element, v.items[0], depth + 1);
        // A negative index means that no member is selected, and only the discriminator is
        // written.
        if (v.n.i >= 0 && v.items.size() > 1) Write(t->members[static_cast<size_t>(v.n.i)].type, v.items[1], depth + 1);
        return;
    }
  }

 private:
  // With dims 2 and 3, level 0 walks two items and level 1, the last dimension, hands each row to
  // Elements.
  void ArrayLevel(const Type *t, const Value &v, size_t dim, int depth) {
    if (dim + 1 >= t->dims.size()) {
      Elements(t->element, v, depth);
      return;
    }
    for (const Value &item : v.items) ArrayLevel(t, item, dim + 1, depth + 1);
  }

  void Elements(const Type *element, const Value &v, int depth) {
    if (v.tag == Value::Tag::List) {
      for (const Value &item : v.items) Write(element, item, depth + 1);
      return;
    }
    uint32_t size = xt::PrimitiveSize(v.prim);
    for (size_t i = 0; i + size <= v.bytes.size(); i += size) {
      if (v.prim == Kind::Float128) {
        Align(4);
        for (uint32_t j = size; j-- > 0;) out_ += v.bytes[i + j];
      } else {
        uint64_t u = 0;
        std::memcpy(&u, v.bytes.data() + i, size);  // host order is little-endian (asserted below)
        Put(u, size);
      }
    }
  }

  void Align(size_t n) {
    // An 8-byte value at offset 4 therefore stays there, and one at offset 5 moves to 8.
    if (n > 4) n = 4;  // XCDR2 aligns to at most 4
    while (out_.size() % n) out_ += '\0';
  }

  void Put(uint64_t v, uint32_t size) {
    Align(size);
    for (uint32_t i = size; i-- > 0;) out_ += static_cast<char>((v >> (8 * i)) & 0xff);
  }

  std::string &out_;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "key serialization reads host-order elements as little-endian");

void Flatten(Type *t, int depth) {
  if (t->kind != Kind::Struct || !t->flat.empty() || depth > xt::kMaxTypeDepth) return;
  xt::CollectMembers(t, t->flat);
}

// Judges one type by its own members; Prepare asks it of each type in the library, so a nested
// type counts too.
bool UsesXcdr2Only(const Type *t) {
  if (t->kind == Kind::Struct || t->kind == Kind::Union) {
    if (t->extensibility != xt::Extensibility::Final) return true;
    for (const Member &m : t->members)
      if (m.optional) return true;
  }
  return false;
}

}  // namespace

std::string SerializeKey(const cdr_meta &meta, const Value &root) {
  std::string out;
  if (!meta.keyed || root.tag != Value::Tag::Struct) return out;
  KeyWriter w(out);
  const Type *t = meta.topic;
  for (size_t i : KeyIndexes(t, false)) w.Write(t->flat[i]->type, root.items[i], 1);
  return out;
}

void Prepare(cdr_meta &meta) {
  // Flat lists come first, since KeyIndexes below and SerializeKey later on read them.
  for (const auto &t : meta.lib.Types()) Flatten(t.get(), 0);
  meta.needs_xcdr2 = false;
  for (const auto &t : meta.lib.Types())
    if (UsesXcdr2Only(t.get())) meta.needs_xcdr2 = true;
  const Type *top = meta.topic;
  // A union topic is never keyed here, and SerializeKey then returns an empty string.
  meta.keyed = top->kind == Kind::Struct && !KeyIndexes(top, false).empty();
}

}  // namespace qdds::cdr
