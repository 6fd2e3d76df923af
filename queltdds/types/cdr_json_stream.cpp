// The JSON text of a payload written straight from its bytes, walked with the type: no value
// tree is built, so a sample of hundreds of megabytes costs its bytes and one chunk of text.
//
// Two walks over the bytes: the first only checks them, the second writes. The checks are those
// of the decoder (cdr_decoder.cpp): bounds through a cursor that knows where the current scope
// ends, counts against what is left, nesting depth, a budget of values bounded by the payload
// size, bytes beyond the sample's padding. A payload that does not fit the type therefore writes
// nothing at all. The text equals what cdr_dump_data_v2 prints of the decoded sample (indented),
// or that text without its whitespace (compact).
#include <charconv>
#include <cstring>
#include <vector>

#include "cdr_value.h"
#include "json_escape.h"

namespace qdds::cdr {
namespace {

using xt::Extensibility;

constexpr int kMaxDepth = 64;
constexpr uint16_t kPidExtended = 0x3f01;
constexpr uint16_t kPidListEnd = 0x3f02;
constexpr uint16_t kPidIgnore = 0x3f03;
// Text is handed to the sink in chunks of about this size: a chunk is handed over once it has
// grown past it, so it may be larger by one element or one piece of a long string.
constexpr size_t kChunk = 64 * 1024;
// Long strings are escaped a piece at a time: a piece of this many bytes or units grows to at
// most six times as much text (\u00XX).
constexpr size_t kStringPiece = 4096;

class StreamWriter {
 public:
  StreamWriter(const uint8_t *body, size_t size, int version, bool swap, const cdr_json_options &options,
               cdr_dump_callback sink, void *context)
      : p_(body), size_(size), swap_(swap), version_(version), max_align_(version == 1 ? 8 : 4),
        max_elements_(options.max_elements), indented_(options.indented != 0), sink_(sink), context_(context) {}

  // Walks the whole sample; a quiet walk checks only.
  bool Run(const Type *topic, bool quiet) {
    pos_ = 0;
    end_ = size_;
    origin_ = 0;
    budget_ = 4 * uint64_t{size_} + 65536;
    quiet_ = quiet ? 1 : 0;
    left_out_ = 0;
    out_.clear();
    return Walk(topic, 0, 0);
  }
  bool OnlyPaddingLeft() const { return Left() < max_align_; }
  bool stopped() const { return stopped_; }
  uint64_t left_out() const { return left_out_; }

  // Hands what is buffered to the sink; false once the sink has asked to stop.
  bool Flush() {
    if (!stopped_ && !out_.empty() && sink_(context_, out_.data(), out_.size()) != 1) stopped_ = true;
    out_.clear();
    return !stopped_;
  }

 private:
  // --- cursor (as the decoder's) ------------------------------------------------------------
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
    if (swap_) v = static_cast<uint16_t>((v >> 8) | (v << 8));
    return true;
  }
  bool U32(uint32_t &v) {
    if (!Align(4) || !Raw(&v, 4)) return false;
    if (swap_) v = __builtin_bswap32(v);
    return true;
  }
  bool U64(uint64_t &v) {
    if (!Align(8) || !Raw(&v, 8)) return false;
    if (swap_) v = __builtin_bswap64(v);
    return true;
  }

  // Every walk step spends from the budget; a sink that asked to stop ends the walk too.
  bool Spend(uint64_t n) {
    if (stopped_ || n > budget_) return false;
    budget_ -= n;
    return true;
  }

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

  // --- text -----------------------------------------------------------------------------------
  bool Quiet() const { return quiet_ > 0; }
  void Put(std::string_view s) {
    if (!Quiet()) out_.append(s);
  }
  void Put(char c) {
    if (!Quiet()) out_ += c;
  }
  void MaybeFlush() {
    if (out_.size() >= kChunk) Flush();
  }
  void NewLine(int indent) {
    if (Quiet() || !indented_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(indent) * 2, ' ');
  }
  template <typename I>
  void Integer(I i) {
    if (Quiet()) return;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
  }
  void Quoted(std::string_view bytes) {
    if (!Quiet()) json::AppendQuoted(out_, bytes, json::BadByte::AsCodePoint);
  }
  void Key(const std::string &name) {
    Quoted(name);
    Put(indented_ ? ": " : ":");
  }
  // What stands for the elements not shown: one string element.
  void MoreMarker(uint64_t more) {
    if (!Quiet()) left_out_ += more;
    Put("\"\xe2\x80\xa6 ");
    Integer(more);
    Put(" more\"");
  }
  uint64_t Shown(uint64_t count) const { return max_elements_ && count > max_elements_ ? max_elements_ : count; }

  // --- values ---------------------------------------------------------------------------------
  bool Walk(const Type *t, int depth, int indent) {
    if (depth > kMaxDepth || !Spend(1)) return false;
    t = xt::Resolve(t);
    if (!t) return false;
    if (xt::IsPrimitive(t->kind)) return Primitive(t->kind);
    switch (t->kind) {
      case Kind::String: return String(t);
      case Kind::WString: return WString(t);
      case Kind::Enum: return Enum(t);
      case Kind::Bitmask: return Bitmask(t, indent);
      case Kind::Sequence: return Sequence(t, depth, indent);
      case Kind::Array: return Array(t, depth, indent);
      case Kind::Struct: return Struct(t, depth, indent);
      case Kind::Union: return Union(t, depth, indent);
      default: return false;
    }
  }

  // Reads one primitive into `b` in host order (long double: little-endian, as the decoder keeps it).
  bool ReadPrimitive(Kind k, uint8_t *b) {
    const uint32_t size = xt::PrimitiveSize(k);
    if (size > 1 && !Align(size)) return false;
    if (!Raw(b, size)) return false;
    SwapInPlace(k, b, size);
    return true;
  }

  void SwapInPlace(Kind k, uint8_t *b, uint32_t size) const {
    const bool big_host = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    const bool reverse = k == Kind::Float128 ? (!swap_ == big_host) : swap_;
    if (!reverse || size == 1) return;
    for (uint32_t j = 0; j < size / 2; ++j) std::swap(b[j], b[size - 1 - j]);
  }

  template <typename T>
  static T Load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  void WritePrimitive(Kind k, const uint8_t *p) {
    if (Quiet()) return;
    switch (k) {
      case Kind::Boolean: Put(*p ? "true" : "false"); break;
      case Kind::Char: Quoted(std::string_view(reinterpret_cast<const char *>(p), 1)); break;
      case Kind::Octet: case Kind::UInt8: Integer(static_cast<unsigned>(*p)); break;
      case Kind::Int8: Integer(static_cast<int>(static_cast<int8_t>(*p))); break;
      case Kind::WChar: {
        const uint16_t u = Load<uint16_t>(p);
        json::AppendQuotedUtf16(out_, &u, 1);
        break;
      }
      case Kind::Int16: Integer(Load<int16_t>(p)); break;
      case Kind::UInt16: Integer(Load<uint16_t>(p)); break;
      case Kind::Int32: Integer(Load<int32_t>(p)); break;
      case Kind::UInt32: Integer(Load<uint32_t>(p)); break;
      case Kind::Int64: Integer(Load<int64_t>(p)); break;
      case Kind::UInt64: Integer(Load<uint64_t>(p)); break;
      case Kind::Float32: AppendFloat(out_, Load<float>(p)); break;
      case Kind::Float64: AppendDouble(out_, Load<double>(p)); break;
      case Kind::Float128: AppendLongDouble(out_, p); break;
      default: Put("null"); break;
    }
  }

  bool Primitive(Kind k) {
    uint8_t b[16];
    if (!ReadPrimitive(k, b)) return false;
    WritePrimitive(k, b);
    return true;
  }

  bool String(const Type *t) {
    uint32_t len;
    if (!U32(len) || len > Left()) return false;
    if (len == 0) {  // some writers send an empty string without its terminator
      Put("\"\"");
      return true;
    }
    if (p_[pos_ + len - 1] != 0) return false;
    if (t->bound && len - 1 > t->bound) return false;
    if (!Quiet()) {
      // In pieces, each cut where no UTF-8 sequence is split.
      const auto *s = p_ + pos_;
      size_t n = len - 1;
      out_ += '"';
      while (n > kStringPiece) {
        const size_t cut = json::Utf8SplitPoint(s, n, kStringPiece);
        json::AppendEscaped(out_, std::string_view(reinterpret_cast<const char *>(s), cut), json::BadByte::AsCodePoint);
        s += cut;
        n -= cut;
        MaybeFlush();
      }
      json::AppendEscaped(out_, std::string_view(reinterpret_cast<const char *>(s), n), json::BadByte::AsCodePoint);
      out_ += '"';
    }
    pos_ += len;
    return true;
  }

  bool WString(const Type *t) {
    uint32_t len;
    if (!U32(len)) return false;
    // XCDR2 counts bytes; XCDR1 counts characters of two bytes.
    const uint64_t bytes = version_ == 1 ? uint64_t{len} * 2 : len;
    if (bytes > Left() || bytes % 2) return false;
    const uint8_t *s = p_ + pos_;
    pos_ += static_cast<size_t>(bytes);
    size_t units = static_cast<size_t>(bytes / 2);
    auto unit = [&](size_t i) {
      uint16_t u;
      std::memcpy(&u, s + 2 * i, 2);
      return swap_ ? static_cast<uint16_t>((u >> 8) | (u << 8)) : u;
    };
    // A terminating null unit, when sent, is not part of the text.
    if (units > 0 && unit(units - 1) == 0) --units;
    if (t->bound && units > t->bound) return false;
    if (Quiet()) return true;
    out_ += '"';
    std::vector<uint16_t> piece;
    for (size_t i = 0; i < units;) {
      size_t n = std::min(units - i, kStringPiece);
      // The two halves of a surrogate pair stay in one piece.
      const uint16_t last = unit(i + n - 1);
      if (i + n < units && n > 1 && last >= 0xd800 && last <= 0xdbff) --n;
      piece.resize(n);
      for (size_t j = 0; j < n; ++j) piece[j] = unit(i + j);
      json::AppendEscapedUtf16(out_, piece.data(), n);
      i += n;
      MaybeFlush();
    }
    out_ += '"';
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

  // An enum's value, sign-extended from its holder's width: enumerators may be negative.
  bool EnumValue(const Type *t, int64_t &value) {
    const uint32_t size = xt::HolderSize(t);
    uint64_t v;
    if (!Holder(size, v)) return false;
    value = size == 1 ? static_cast<int8_t>(v) : size == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    return true;
  }

  bool Enum(const Type *t) {
    int64_t value;
    if (!EnumValue(t, value)) return false;
    if (Quiet()) return true;
    for (const xt::Literal &l : t->literals)
      if (l.value == value) {
        Quoted(l.name);
        return true;
      }
    Integer(value);  // a value the type does not name: the number
    return true;
  }

  bool Bitmask(const Type *t, int indent) {
    uint64_t bits;
    if (!Holder(xt::HolderSize(t), bits)) return false;
    if (Quiet()) return true;
    uint64_t rest = bits;
    bool first = true;
    Put('[');
    for (const xt::Literal &l : t->literals) {
      const uint64_t bit = uint64_t{1} << l.value;
      if (!(bits & bit)) continue;
      if (!first) Put(',');
      first = false;
      NewLine(indent + 1);
      Quoted(l.name);
      rest &= ~bit;
    }
    if (rest) {
      // Bits the type does not name: their value as a number.
      if (!first) Put(',');
      first = false;
      NewLine(indent + 1);
      Integer(rest);
    }
    if (!first) NewLine(indent);
    Put(']');
    return true;
  }

  // XCDR2 puts a DHEADER before collections of anything but primitives.
  bool NeedsDheader(const Type *element) const { return version_ == 2 && !xt::IsPrimitive(xt::Resolve(element)->kind); }

  bool Sequence(const Type *t, int depth, int indent) {
    Scope saved;
    const bool dheader = NeedsDheader(t->element);
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, saved, false)) return false;
    }
    uint32_t count;
    const bool ok = U32(count) && (!t->bound || count <= t->bound) && Elements(t->element, count, depth, indent);
    if (dheader) {
      if (ok) pos_ = end_;  // skip what a newer element type may have added
      Restore(saved);
    }
    return ok;
  }

  bool Array(const Type *t, int depth, int indent) {
    Scope saved;
    const bool dheader = NeedsDheader(t->element);
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, saved, false)) return false;
    }
    const bool ok = ArrayDim(t, 0, depth, indent);
    if (dheader) {
      if (ok) pos_ = end_;
      Restore(saved);
    }
    return ok;
  }

  // Writes `count` items with `item(i)`, the first Shown(count) of them, then the marker; the
  // rest are walked quietly, as the bytes must still be checked and passed.
  template <typename Item>
  bool List(uint64_t count, int indent, Item item) {
    if (count == 0) {
      Put("[]");
      return true;
    }
    const uint64_t shown = Shown(count);
    Put('[');
    for (uint64_t i = 0; i < count; ++i) {
      if (i < shown) {
        if (i) Put(',');
        NewLine(indent + 1);
      } else if (i == shown) {
        ++quiet_;
      }
      const bool ok = item(i);
      if (i < shown) MaybeFlush();
      if (!ok) {
        if (i >= shown) --quiet_;
        return false;
      }
    }
    if (shown < count) {
      --quiet_;
      Put(',');
      NewLine(indent + 1);
      MoreMarker(count - shown);
    }
    NewLine(indent);
    Put(']');
    return true;
  }

  bool ArrayDim(const Type *t, size_t dim, int depth, int indent) {
    if (dim + 1 == t->dims.size()) return Elements(t->element, t->dims[dim], depth, indent);
    if (depth > kMaxDepth || !Spend(t->dims[dim])) return false;
    return List(t->dims[dim], indent, [&](uint64_t) { return ArrayDim(t, dim + 1, depth + 1, indent + 1); });
  }

  bool Elements(const Type *element, uint32_t count, int depth, int indent) {
    const Type *e = xt::Resolve(element);
    if (xt::IsPrimitive(e->kind)) {
      const uint32_t size = xt::PrimitiveSize(e->kind);
      if (count && !Align(size)) return false;
      if (count > Left() / size || !Spend(count)) return false;
      const uint8_t *base = p_ + pos_;
      pos_ += static_cast<size_t>(count) * size;
      if (Quiet()) return true;
      // Numbers stay on one line, as the indented text has them.
      if (count == 0) {
        Put("[]");
        return true;
      }
      const uint64_t shown = Shown(count);
      const char *separator = indented_ ? ", " : ",";
      Put('[');
      uint8_t b[16];
      for (uint64_t i = 0; i < shown; ++i) {
        if (i) Put(separator);
        std::memcpy(b, base + i * size, size);
        SwapInPlace(e->kind, b, size);
        WritePrimitive(e->kind, b);
        MaybeFlush();
        if (stopped_) return false;
      }
      if (shown < count) {
        Put(separator);
        MoreMarker(count - shown);
      }
      Put(']');
      return true;
    }
    // Every element takes at least one byte except empty structs, which the budget bounds.
    if (!Spend(count)) return false;
    return List(count, indent, [&](uint64_t) { return Walk(e, depth + 1, indent + 1); });
  }

  // --- aggregates -----------------------------------------------------------------------------
  bool Struct(const Type *t, int depth, int indent) {
    if (!Spend(t->flat.size())) return false;
    if (t->extensibility == Extensibility::Mutable) {
      return version_ == 1 ? ParameterList(t, depth, indent) : EmheaderList(t, depth, indent);
    }
    Scope saved;
    const bool dheader = version_ == 2 && t->extensibility == Extensibility::Appendable;
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, saved, false)) return false;
    }
    bool ok = true;
    Put(t->flat.empty() ? "{}" : "{");
    for (size_t i = 0; ok && i < t->flat.size(); ++i) {
      if (i) Put(',');
      NewLine(indent + 1);
      Key(t->flat[i]->name);
      // An appendable type may have gained members since the writer's version: those the writer
      // did not send are null.
      if (dheader && Left() == 0) {
        Put("null");
        continue;
      }
      ok = Member(*t->flat[i], depth, indent + 1);
    }
    if (!t->flat.empty()) {
      NewLine(indent);
      Put('}');
    }
    if (dheader) {
      if (ok) pos_ = end_;
      Restore(saved);
    }
    return ok;
  }

  bool Member(const xt::Member &m, int depth, int indent) {
    if (!m.optional) return Walk(m.type, depth + 1, indent);
    if (version_ == 2) {
      uint8_t present;
      if (!U8(present)) return false;
      if (present) return Walk(m.type, depth + 1, indent);
      Put("null");
      return true;
    }
    // XCDR1 sends an optional member as a parameter; length 0 means absent.
    uint32_t id, len;
    if (!ParameterHeader(id, len)) return false;
    if (len == 0) {
      Put("null");
      return true;
    }
    Scope saved;
    if (!Narrow(len, saved, true)) return false;
    const size_t stop = end_;
    const bool ok = Walk(m.type, depth + 1, indent);
    if (ok) pos_ = stop;
    Restore(saved);
    return ok;
  }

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

  // Where a mutable struct's member lies in the bytes; the last one sent counts, as in the
  // decoded value.
  struct Place {
    bool found = false;
    size_t start = 0, len = 0;
  };

  // The members of a mutable struct come in any order, the text has them in declaration order:
  // the members are found first (and, in a quiet walk, checked where they lie), then written
  // one by one from where they lie.
  bool WriteMembers(const Type *t, const std::vector<Place> &places, bool reset_origin, int depth, int indent) {
    const size_t after = pos_;
    Put(t->flat.empty() ? "{}" : "{");
    for (size_t i = 0; i < t->flat.size(); ++i) {
      if (i) Put(',');
      NewLine(indent + 1);
      Key(t->flat[i]->name);
      if (!places[i].found) {
        Put("null");
        continue;
      }
      pos_ = places[i].start;
      Scope saved;
      Narrow(places[i].len, saved, reset_origin);
      const bool ok = Walk(t->flat[i]->type, depth + 1, indent + 1);
      Restore(saved);
      if (!ok) return false;
    }
    if (!t->flat.empty()) {
      NewLine(indent);
      Put('}');
    }
    pos_ = after;
    return true;
  }

  // XCDR1 mutable struct: parameters until PID_LIST_END, each with its own alignment origin;
  // unknown parameters are skipped.
  bool ParameterList(const Type *t, int depth, int indent) {
    std::vector<Place> places(t->flat.size());
    while (Left() > 0) {
      if (!Spend(1)) return false;
      uint16_t pid, plen;
      if (!Align(4) || !U16(pid) || !U16(plen)) return false;
      const uint16_t code = pid & 0x3fff;
      if (code == kPidListEnd) break;
      uint32_t id = code, len = plen;
      if (code == kPidExtended) {
        uint32_t eid, elen;
        if (plen != 8 || !U32(eid) || !U32(elen)) return false;
        id = eid & 0x0fffffffu;
        len = elen;
      }
      if (len > Left()) return false;
      const size_t stop = pos_ + len;
      size_t index;
      const xt::Member *m = code == kPidIgnore ? nullptr : ById(t, id, index);
      if (m) {
        places[index] = {true, pos_, len};
        if (Quiet()) {
          Scope saved;
          Narrow(len, saved, true);
          const bool ok = Walk(m->type, depth + 1, indent + 1);
          Restore(saved);
          if (!ok) return false;
        }
      }
      pos_ = stop;
    }
    // The list end may be missing at the very end of a payload.
    return Quiet() || WriteMembers(t, places, true, depth, indent);
  }

  // XCDR2 mutable struct: DHEADER, then members each behind an EMHEADER.
  bool EmheaderList(const Type *t, int depth, int indent) {
    uint32_t dlen;
    Scope outer;
    if (!U32(dlen) || !Narrow(dlen, outer, false)) return false;
    std::vector<Place> places(t->flat.size());
    bool ok = true;
    while (ok && Left() > 0) {
      size_t start, len;
      uint32_t id;
      ok = Emheader(id, start, len) && Spend(1);
      if (!ok) break;
      size_t index;
      if (const xt::Member *m = ById(t, id, index)) {
        places[index] = {true, start, len};
        if (Quiet()) {
          Scope saved;
          pos_ = start;
          Narrow(len, saved, false);
          ok = Walk(m->type, depth + 1, indent + 1);
          Restore(saved);
        }
      }
      pos_ = start + len;
    }
    if (ok) pos_ = end_;
    Restore(outer);
    return ok && (Quiet() || WriteMembers(t, places, false, depth, indent));
  }

  bool Emheader(uint32_t &id, size_t &start, size_t &len) {
    uint32_t em;
    if (!U32(em)) return false;
    id = em & 0x0fffffffu;
    const uint32_t lc = (em >> 28) & 7u;
    if (lc < 4) {
      start = pos_;
      len = size_t{1} << lc;
    } else {
      uint32_t next;
      const size_t at = pos_;
      if (!U32(next)) return false;
      // LC 5 to 7: NEXTINT is also the member's own length field.
      start = lc == 4 ? pos_ : at;
      const uint64_t l = lc == 4   ? next
                         : lc == 5 ? 4 + uint64_t{next}
                         : lc == 6 ? 4 + uint64_t{next} * 4
                                   : 4 + uint64_t{next} * 8;
      if (l > end_ - start) return false;
      len = static_cast<size_t>(l);
    }
    return len <= end_ - start;
  }

  bool Union(const Type *t, int depth, int indent) {
    Scope outer;
    const bool mutable_union = t->extensibility == Extensibility::Mutable;
    const bool dheader = version_ == 2 && t->extensibility != Extensibility::Final;
    if (dheader) {
      uint32_t dlen;
      if (!U32(dlen) || !Narrow(dlen, outer, false)) return false;
    }
    const bool ok = Discriminated(t, depth, indent, mutable_union);
    if (dheader) {
      if (ok) pos_ = end_;
      Restore(outer);
    }
    return ok;
  }

  // The discriminator's value: a discrete type (the model allows no other).
  bool Discriminator(const Type *t, int depth, int64_t &d) {
    if (depth > kMaxDepth || !Spend(1)) return false;
    t = xt::Resolve(t);
    if (!t) return false;
    uint8_t b[16];
    switch (t->kind) {
      case Kind::Enum: return EnumValue(t, d);
      case Kind::Boolean:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = b[0] != 0;
        return true;
      case Kind::Octet: case Kind::UInt8: case Kind::Char:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = b[0];
        return true;
      case Kind::Int8:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = static_cast<int8_t>(b[0]);
        return true;
      case Kind::Int16:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = Load<int16_t>(b);
        return true;
      case Kind::UInt16: case Kind::WChar:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = Load<uint16_t>(b);
        return true;
      case Kind::Int32:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = Load<int32_t>(b);
        return true;
      case Kind::UInt32:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = Load<uint32_t>(b);
        return true;
      case Kind::Int64: case Kind::UInt64:
        if (!ReadPrimitive(t->kind, b)) return false;
        d = Load<int64_t>(b);
        return true;
      default: return false;
    }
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
    const bool ok = read();
    Restore(saved);
    pos_ = start + len;
    return ok;
  }

  bool Discriminated(const Type *t, int depth, int indent, bool mutable_union) {
    int64_t d = 0;
    auto read_disc = [&] { return Discriminator(t->element, depth + 1, d); };
    if (!(mutable_union ? MutableItem(read_disc) : read_disc())) return false;
    const xt::Member *chosen = nullptr;
    for (size_t i = 0; i < t->members.size() && !chosen; ++i)
      for (int64_t label : t->members[i].labels)
        if (label == d) {
          chosen = &t->members[i];
          break;
        }
    if (!chosen)
      for (const xt::Member &m : t->members)
        if (m.is_default) chosen = &m;
    // No case selected, or a mutable union whose writer sent no member: null.
    if (!chosen || (mutable_union && Left() == 0)) {
      Put("null");
      return true;
    }
    Put('{');
    NewLine(indent + 1);
    Key(chosen->name);
    auto read_member = [&] { return Walk(chosen->type, depth + 1, indent + 1); };
    if (!(mutable_union ? MutableItem(read_member) : read_member())) return false;
    NewLine(indent);
    Put('}');
    return true;
  }

  const uint8_t *p_;
  const size_t size_;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t origin_ = 0;
  const bool swap_;
  const int version_;
  const size_t max_align_;
  uint64_t budget_ = 0;
  const uint32_t max_elements_;
  const bool indented_;
  // Above zero while nothing is written: a checking walk, or elements past the ones shown.
  int quiet_ = 0;
  std::string out_;
  cdr_dump_callback sink_;
  void *context_;
  bool stopped_ = false;
  uint64_t left_out_ = 0;
};

}  // namespace

int WriteJson(const cdr_meta &meta, const uint8_t *bytes, size_t size, const cdr_json_options &options,
              cdr_dump_callback sink, void *context) {
  int version;
  bool swap;
  if (!ReadEncapsulation(bytes, size, version, swap)) return CDR_JSON_NOT_DECODABLE;
  StreamWriter w(bytes + 4, size - 4, version, swap, options, sink, context);
  if (!w.Run(meta.topic, true) || !w.OnlyPaddingLeft()) return CDR_JSON_NOT_DECODABLE;
  const bool written = w.Run(meta.topic, false);
  if (!w.Flush() || w.stopped()) return CDR_JSON_STOPPED;
  if (options.left_out) *options.left_out = w.left_out();
  return written ? CDR_JSON_OK : CDR_JSON_FAILED;
}

}  // namespace qdds::cdr
