// XCDR1 and XCDR2 payloads to a value tree, driven by the type. The bytes come from the network
// and from files: every read goes through a cursor that knows where the current scope ends
// (the payload, a DHEADER, a parameter or an EMHEADER), counts are checked against what is
// left before anything is allocated, recursion depth is capped, and the number of values made
// is bounded by the payload size so that zero-sized elements cannot blow up memory.
#include <algorithm>
#include <cstring>

#include "cdr_value.h"

namespace qdds::cdr {
namespace {

using xt::Extensibility;
using xt::Member;

constexpr int kMaxDepth = 64;
constexpr uint16_t kPidExtended = 0x3f01;
constexpr uint16_t kPidListEnd = 0x3f02;
constexpr uint16_t kPidIgnore = 0x3f03;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

class Decoder {
 public:
  Decoder(const uint8_t *body, size_t size, int version, bool swap)
      : p_(body), end_(size), swap_(swap), version_(version), max_align_(version == 1 ? 8 : 4),
        budget_(4 * size + 65536) {}

  bool Top(const Type *t, Value &out) { return Decode(t, out, 0); }
  // Whether what Top left unread can be the padding after the sample (to the stream's largest
  // alignment) and no more: bytes beyond that belong to a type larger than the one decoded.
  bool OnlyPaddingLeft() const { return Left() < max_align_; }

 private:
  // --- cursor -------------------------------------------------------------------------------
  size_t Left() const { return end_ - pos_; }

  bool Align(size_t n) {
    if (n > max_align_) n = max_align_;
    size_t pad = (n - (pos_ - origin_) % n) % n;
    if (pad > Left()) return false;
    pos_ += pad;
    return true;
  }

  bool Raw(void *out, size_t n) {
    if (n > Left()) return false;
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }

  bool U8(uint8_t &v) { return Raw(&v, 1); }
  bool U16(uint16_t &v) {
    if (!Align(2) || !Raw(&v, 2)) return false;
    if (swap_) v = Swap16(v);
    return true;
  }
  bool U32(uint32_t &v) {
    if (!Align(4) || !Raw(&v, 4)) return false;
    if (swap_) v = Swap32(v);
    return true;
  }
  bool U64(uint64_t &v) {
    if (!Align(8) || !Raw(&v, 8)) return false;
    if (swap_) v = Swap64(v);
    return true;
  }

  bool Spend(uint64_t n) {
    if (n > budget_) return false;
    budget_ -= n;
    return true;
  }

  // Narrows the cursor to [pos, pos + len); Restore puts the outer scope back.
  struct Scope {
    size_t end = 0, origin = 0;
  };
  bool Narrow(size_t len, Scope &saved, bool reset_origin) {
    saved = {end_, origin_};
    if (len > Left()) return false;
    end_ = pos_ + len;
    if (reset_origin) origin_ = pos_;
    return true;
  }
  void Restore(const Scope &saved) {
    end_ = saved.end;
    origin_ = saved.origin;
  }

  // --- values -------------------------------------------------------------------------------
  bool Decode(const Type *t, Value &out, int depth) {
    if (depth > kMaxDepth || !Spend(1)) return false;
    t = xt::Resolve(t);
    if (!t) return false;
    if (xt::IsPrimitive(t->kind)) return Primitive(t->kind, out);
    switch (t->kind) {
      case Kind::String: return String(t, out);
      case Kind::WString: return WString(t, out);
      case Kind::Enum: return Enum(t, out);
      case Kind::Bitmask: return Bitmask(t, out);
      case Kind::Sequence: return Sequence(t, out, depth);
      case Kind::Array: return Array(t, out, depth);
      case Kind::Struct: return Struct(t, out, depth);
      case Kind::Union: return Union(t, out, depth);
      default: return false;
    }
  }

  bool Primitive(Kind k, Value &out) {
    switch (k) {
      case Kind::Boolean: {
        uint8_t b;
        if (!U8(b)) return false;
        out.tag = Value::Tag::Bool;
        out.n.u = b != 0;
        return true;
      }
      case Kind::Char: case Kind::Octet: case Kind::UInt8: case Kind::Int8: {
        uint8_t b;
        if (!U8(b)) return false;
        if (k == Kind::Char) {
          out.tag = Value::Tag::Char;
          out.n.u = b;
        } else if (k == Kind::Int8) {
          out.tag = Value::Tag::Int;
          out.n.i = static_cast<int8_t>(b);
        } else {
          out.tag = Value::Tag::UInt;
          out.n.u = b;
        }
        return true;
      }
      case Kind::WChar: case Kind::Int16: case Kind::UInt16: {
        uint16_t v;
        if (!U16(v)) return false;
        if (k == Kind::Int16) {
          out.tag = Value::Tag::Int;
          out.n.i = static_cast<int16_t>(v);
        } else {
          out.tag = k == Kind::WChar ? Value::Tag::WChar : Value::Tag::UInt;
          out.n.u = v;
        }
        return true;
      }
      case Kind::Int32: case Kind::UInt32: case Kind::Float32: {
        uint32_t v;
        if (!U32(v)) return false;
        if (k == Kind::Int32) {
          out.tag = Value::Tag::Int;
          out.n.i = static_cast<int32_t>(v);
        } else if (k == Kind::UInt32) {
          out.tag = Value::Tag::UInt;
          out.n.u = v;
        } else {
          out.tag = Value::Tag::Float;
          std::memcpy(&out.n.f, &v, 4);
        }
        return true;
      }
      case Kind::Int64: case Kind::UInt64: case Kind::Float64: {
        uint64_t v;
        if (!U64(v)) return false;
        if (k == Kind::Int64) {
          out.tag = Value::Tag::Int;
          out.n.i = static_cast<int64_t>(v);
        } else if (k == Kind::UInt64) {
          out.tag = Value::Tag::UInt;
          out.n.u = v;
        } else {
          out.tag = Value::Tag::Double;
          std::memcpy(&out.n.d, &v, 8);
        }
        return true;
      }
      case Kind::Float128: {
        uint8_t b[16];
        if (!Align(16) || !Raw(b, 16)) return false;
        // Kept little-endian, whichever order it came in.
        if (!swap_ == (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__))
          for (int i = 0; i < 8; ++i) std::swap(b[i], b[15 - i]);
        out.tag = Value::Tag::LongDouble;
        out.bytes.assign(reinterpret_cast<const char *>(b), 16);
        return true;
      }
      default: return false;
    }
  }

  bool String(const Type *t, Value &out) {
    uint32_t len;
    if (!U32(len) || len > Left()) return false;
    out.tag = Value::Tag::String;
    if (len == 0) return true;  // some writers send an empty string without its terminator
    if (p_[pos_ + len - 1] != 0) return false;
    if (t->bound && len - 1 > t->bound) return false;
    out.bytes.assign(reinterpret_cast<const char *>(p_ + pos_), len - 1);
    pos_ += len;
    return true;
  }

  bool WString(const Type *t, Value &out) {
    uint32_t len;
    if (!U32(len)) return false;
    // XCDR2 counts bytes; XCDR1 counts characters of two bytes.
    uint64_t bytes = version_ == 1 ? uint64_t{len} * 2 : len;
    if (bytes > Left() || bytes % 2) return false;
    std::string units(reinterpret_cast<const char *>(p_ + pos_), static_cast<size_t>(bytes));
    pos_ += static_cast<size_t>(bytes);
    if (swap_)
      for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
    // A terminating null unit, when sent, is not part of the text.
    if (units.size() >= 2 && units[units.size() - 1] == 0 && units[units.size() - 2] == 0) units.resize(units.size() - 2);
    if (t->bound && units.size() / 2 > t->bound) return false;
    out.tag = Value::Tag::WString;
    out.bytes = std::move(units);
    return true;
  }

  bool Holder(uint32_t size, uint64_t &v) {
    switch (size) {
      case 1: {
        uint8_t b;
        if (!U8(b)) return false;
        v = b;
        return true;
      }
      case 2: {
        uint16_t b;
        if (!U16(b)) return false;
        v = b;
        return true;
      }
      case 4: {
        uint32_t b;
        if (!U32(b)) return false;
        v = b;
        return true;
      }
      default: return U64(v);
    }
  }

  bool Enum(const Type *t, Value &out) {
    // Both versions size an enum by its bit bound (1, 2 or 4 bytes), as Cyclone does.
    uint32_t size = xt::HolderSize(t);
    uint64_t v;
    if (!Holder(size, v)) return false;
    out.tag = Value::Tag::Enum;
    out.type = t;
    // Sign-extend from the holder's width: enumerators may be negative.
    out.n.i = size == 1 ? static_cast<int8_t>(v) : size == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    return true;
  }

  bool Bitmask(const Type *t, Value &out) {
    uint64_t v;
    if (!Holder(xt::HolderSize(t), v)) return false;
    out.tag = Value::Tag::Bitmask;
    out.type = t;
    out.n.u = v;
    return true;
  }

  // XCDR2 puts a DHEADER before collections of anything but primitives.
  bool NeedsDheader(const Type *element) const {
    return version_ == 2 && !xt::IsPrimitive(xt::Resolve(element)->kind);
  }

  bool Sequence(const Type *t, Value &out, int depth) {
    Scope saved;
    bool dheader = NeedsDheader(t->element);
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, saved, false)) return false;
    }
    uint32_t count;
    bool ok = U32(count) && (!t->bound || count <= t->bound) && Elements(t->element, count, out, depth);
    if (dheader) {
      if (ok) pos_ = end_;  // skip what a newer element type may have added
      Restore(saved);
    }
    return ok;
  }

  bool Array(const Type *t, Value &out, int depth) {
    Scope saved;
    bool dheader = NeedsDheader(t->element);
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, saved, false)) return false;
    }
    bool ok = ArrayDim(t, 0, out, depth);
    if (dheader) {
      if (ok) pos_ = end_;
      Restore(saved);
    }
    return ok;
  }

  bool ArrayDim(const Type *t, size_t dim, Value &out, int depth) {
    if (dim + 1 == t->dims.size()) return Elements(t->element, t->dims[dim], out, depth);
    if (depth > kMaxDepth || !Spend(t->dims[dim])) return false;
    out.tag = Value::Tag::List;
    Reserve(out, t->dims[dim]);
    for (uint32_t i = 0; i < t->dims[dim]; ++i)
      if (!ArrayDim(t, dim + 1, out.items.emplace_back(), depth + 1)) return false;
    return true;
  }

  bool Elements(const Type *element, uint32_t count, Value &out, int depth) {
    const Type *e = xt::Resolve(element);
    if (xt::IsPrimitive(e->kind)) {
      uint32_t size = xt::PrimitiveSize(e->kind);
      if (count && !Align(size)) return false;
      if (count > Left() / size || !Spend(count)) return false;
      out.tag = Value::Tag::PrimList;
      out.prim = e->kind;
      out.bytes.assign(reinterpret_cast<const char *>(p_ + pos_), static_cast<size_t>(count) * size);
      pos_ += static_cast<size_t>(count) * size;
      if (swap_ || e->kind == Kind::Float128) SwapElements(out.bytes, size, e->kind);
      return true;
    }
    // Every element takes at least one byte except empty structs, which the budget bounds.
    if (!Spend(count)) return false;
    out.tag = Value::Tag::List;
    Reserve(out, count);
    for (uint32_t i = 0; i < count; ++i)
      if (!Decode(e, out.items.emplace_back(), depth + 1)) return false;
    return true;
  }

  // Room for `count` values, but no more than the bytes left could fill: a count read from the
  // payload is not trusted to allocate ahead.
  void Reserve(Value &out, uint32_t count) { out.items.reserve(std::min<size_t>(count, Left() + 1)); }

  void SwapElements(std::string &b, uint32_t size, Kind k) {
    bool big_host = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    // long double is kept little-endian (see Primitive); others in host order.
    bool reverse = k == Kind::Float128 ? (!swap_ == big_host) : swap_;
    if (!reverse || size == 1) return;
    for (size_t i = 0; i + size <= b.size(); i += size)
      for (uint32_t j = 0; j < size / 2; ++j) std::swap(b[i + j], b[i + size - 1 - j]);
  }

  // --- aggregates ---------------------------------------------------------------------------
  bool Struct(const Type *t, Value &out, int depth) {
    out.tag = Value::Tag::Struct;
    out.type = t;
    if (!Spend(t->flat.size())) return false;
    out.items.resize(t->flat.size());
    if (t->extensibility == Extensibility::Mutable) return version_ == 1 ? ParameterList(t, out, depth) : EmheaderList(t, out, depth);
    Scope saved;
    bool dheader = version_ == 2 && t->extensibility == Extensibility::Appendable;
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, saved, false)) return false;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < t->flat.size(); ++i) {
      // An appendable type may have gained members since the writer's version: those the
      // writer did not send stay null.
      if (dheader && Left() == 0) break;
      ok = Member(*t->flat[i], out.items[i], depth);
    }
    if (dheader) {
      if (ok) pos_ = end_;
      Restore(saved);
    }
    return ok;
  }

  bool Member(const xt::Member &m, Value &out, int depth) {
    if (!m.optional) return Decode(m.type, out, depth + 1);
    if (version_ == 2) {
      uint8_t present;
      if (!U8(present)) return false;
      return present ? Decode(m.type, out, depth + 1) : true;
    }
    // XCDR1 sends an optional member as a parameter; length 0 means absent.
    uint32_t id, len;
    if (!ParameterHeader(id, len)) return false;
    if (len == 0) return true;
    Scope saved;
    if (!Narrow(len, saved, true)) return false;
    size_t stop = end_;
    bool ok = Decode(m.type, out, depth + 1);
    if (ok) pos_ = stop;
    Restore(saved);
    return ok;
  }

  // Reads a parameter header; false at a list end or on a fault (id then says which).
  bool ParameterHeader(uint32_t &id, uint32_t &len) {
    uint16_t pid, plen;
    if (!Align(4) || !U16(pid) || !U16(plen)) return false;
    if ((pid & 0x3fff) == kPidExtended) {
      uint32_t eid, elen;
      if (plen != 8 || !U32(eid) || !U32(elen)) return false;
      id = eid & 0x0fffffffu;
      len = elen;
      return true;
    }
    id = pid & 0x3fffu;
    len = plen;
    return true;
  }

  const xt::Member *ById(const Type *t, uint32_t id, size_t &index) const {
    for (size_t i = 0; i < t->flat.size(); ++i)
      if (t->flat[i]->id == id) {
        index = i;
        return t->flat[i];
      }
    return nullptr;
  }

  // XCDR1 mutable struct: parameters until PID_LIST_END, each decoded with its own alignment
  // origin; unknown parameters are skipped.
  bool ParameterList(const Type *t, Value &out, int depth) {
    while (Left() > 0) {
      if (!Spend(1)) return false;
      uint16_t pid, plen;
      if (!Align(4) || !U16(pid) || !U16(plen)) return false;
      uint16_t code = pid & 0x3fff;
      if (code == kPidListEnd) return true;
      uint32_t id = code, len = plen;
      if (code == kPidExtended) {
        uint32_t eid, elen;
        if (plen != 8 || !U32(eid) || !U32(elen)) return false;
        id = eid & 0x0fffffffu;
        len = elen;
      }
      if (len > Left()) return false;
      size_t stop = pos_ + len;
      size_t index;
      const xt::Member *m = code == kPidIgnore ? nullptr : ById(t, id, index);
      if (m) {
        Scope saved;
        Narrow(len, saved, true);
        bool ok = Decode(m->type, out.items[index], depth + 1);
        Restore(saved);
        if (!ok) return false;
      }
      pos_ = stop;
    }
    return true;  // the list end may be missing at the very end of a payload
  }

  // XCDR2 mutable struct: DHEADER, then members each behind an EMHEADER.
  bool EmheaderList(const Type *t, Value &out, int depth) {
    uint32_t dlen;
    Scope outer;
    if (!U32(dlen) || !Narrow(dlen, outer, false)) return false;
    bool ok = true;
    while (ok && Left() > 0) {
      size_t start, len;
      uint32_t id;
      ok = Emheader(id, start, len) && Spend(1);
      if (!ok) break;
      size_t index;
      if (const xt::Member *m = ById(t, id, index)) {
        Scope saved;
        pos_ = start;
        Narrow(len, saved, false);
        ok = Decode(m->type, out.items[index], depth + 1);
        Restore(saved);
      }
      pos_ = start + len;
    }
    if (ok) pos_ = end_;
    Restore(outer);
    return ok;
  }

  // Reads an EMHEADER (and NEXTINT); gives where the member's bytes start and their length.
  bool Emheader(uint32_t &id, size_t &start, size_t &len) {
    uint32_t em;
    if (!U32(em)) return false;
    id = em & 0x0fffffffu;
    uint32_t lc = (em >> 28) & 7u;
    if (lc < 4) {
      start = pos_;
      len = size_t{1} << lc;
    } else {
      uint32_t next;
      size_t at = pos_;
      if (!U32(next)) return false;
      // LC 5 to 7: NEXTINT is also the member's own length field.
      start = lc == 4 ? pos_ : at;
      uint64_t l = lc == 4 ? next : lc == 5 ? 4 + uint64_t{next} : lc == 6 ? 4 + uint64_t{next} * 4 : 4 + uint64_t{next} * 8;
      if (l > end_ - start) return false;
      len = static_cast<size_t>(l);
    }
    return len <= end_ - start;
  }

  bool Union(const Type *t, Value &out, int depth) {
    out.tag = Value::Tag::Union;
    out.type = t;
    out.n.i = -1;
    out.items.resize(1);
    Scope outer;
    bool mutable_union = t->extensibility == Extensibility::Mutable;
    bool dheader = version_ == 2 && t->extensibility != Extensibility::Final;
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, outer, false)) return false;
    }
    bool ok = Discriminated(t, out, depth, mutable_union);
    if (dheader) {
      if (ok) pos_ = end_;
      Restore(outer);
    }
    return ok;
  }

  // Reads the next item of a mutable union (behind an EMHEADER or a parameter header) with
  // `read`, leaving the cursor after it.
  template <typename Read>
  bool MutableItem(Read read) {
    size_t start, len;
    uint32_t id;
    if (version_ == 2) {
      if (!Emheader(id, start, len)) return false;
    } else {
      uint32_t plen;
      if (!ParameterHeader(id, plen) || plen > Left()) return false;
      start = pos_;
      len = plen;
    }
    Scope saved;
    pos_ = start;
    Narrow(len, saved, version_ == 1);
    bool ok = read();
    Restore(saved);
    pos_ = start + len;
    return ok;
  }

  bool Discriminated(const Type *t, Value &out, int depth, bool mutable_union) {
    Value &disc = out.items[0];
    auto read_disc = [&] { return Decode(t->element, disc, depth + 1); };
    if (!(mutable_union ? MutableItem(read_disc) : read_disc())) return false;
    int64_t d = disc.tag == Value::Tag::UInt || disc.tag == Value::Tag::Char || disc.tag == Value::Tag::WChar ||
                        disc.tag == Value::Tag::Bool
                    ? static_cast<int64_t>(disc.n.u)
                    : disc.n.i;
    const xt::Member *chosen = nullptr;
    int64_t index = -1;
    for (size_t i = 0; i < t->members.size() && !chosen; ++i)
      for (int64_t label : t->members[i].labels)
        if (label == d) {
          chosen = &t->members[i];
          index = static_cast<int64_t>(i);
          break;
        }
    if (!chosen)
      for (size_t i = 0; i < t->members.size(); ++i)
        if (t->members[i].is_default) {
          chosen = &t->members[i];
          index = static_cast<int64_t>(i);
        }
    if (!chosen) return true;  // no case selected: the union holds the discriminator only
    out.items.resize(2);
    Value &v = out.items[1];
    auto read_member = [&] { return Decode(chosen->type, v, depth + 1); };
    if (mutable_union && Left() == 0) return true;  // the writer sent no member
    if (!(mutable_union ? MutableItem(read_member) : read_member())) return false;
    out.n.i = index;
    return true;
  }

  const uint8_t *p_;
  size_t pos_ = 0;
  size_t end_;
  size_t origin_ = 0;
  bool swap_;
  int version_;
  size_t max_align_;
  uint64_t budget_;
};

}  // namespace

bool ReadEncapsulation(const uint8_t *bytes, size_t size, int &version, bool &swap) {
  if (!bytes || size < 4 || bytes[0] != 0) return false;
  switch (bytes[1]) {
    case 0x00: case 0x01: case 0x02: case 0x03: version = 1; break;
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x0a: case 0x0b: version = 2; break;
    default: return false;
  }
  const bool little = bytes[1] & 1;
  const bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  swap = little != host_little;
  return true;
}

bool DecodePayload(const cdr_meta &meta, const uint8_t *bytes, size_t size, Value &out, Rest rest) {
  int version;
  bool swap;
  if (!ReadEncapsulation(bytes, size, version, swap)) return false;
  Decoder d(bytes + 4, size - 4, version, swap);
  return d.Top(meta.topic, out) && (rest == Rest::kMayFollow || d.OnlyPaddingLeft());
}

}  // namespace qdds::cdr
